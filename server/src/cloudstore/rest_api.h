// The cloud store's REST methods as the Firebase firestore/lite client calls them: commit
// (whole-document writes, or of the top-level fields an `updateMask` names, each write with an
// optional `currentDocument` precondition), batchGet (found/missing), runQuery and
// runAggregationQuery (count only); and the store's own digest, which answers a collection's
// id ranges with a count and a digest each, so a computer can check cheaply that it holds what
// the store holds. Each takes the parsed request body and gives the JSON text of the reply.
//
// Every request is made for one company (the company of the caller's token): each document
// it names, and the parent of a query, must lie under "HAULVANE/{company}"; anything else is
// refused with 403 before anything is read or written. The company-detail documents
// (APP_COMPANY_DETAIL) are read-only: a commit that writes or deletes one is refused whole.
// The caller's user id names who created the documents its commits create (`createBy`).
//
// A request of the wrong shape is refused with a 4xx and a message that repeats at most a
// short piece of it; nothing a client sends ends as an internal error.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "auth/tokens.h"
#include "cloudstore/document_name.h"
#include "cloudstore/document_store.h"
#include "result.h"

namespace haulvane::server::cloudstore {

// Whether a document path (below "documents/") is the company's document or lies under it.
bool belongsToCompany(std::string_view documentPath, std::string_view companyId);

Result<std::string> answerDocumentsRequest(DocumentStore& store, const RestTarget& target,
                                           const nlohmann::json& body,
                                           const auth::Identity& caller);

}  // namespace haulvane::server::cloudstore
