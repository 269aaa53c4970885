// The cloud store's REST methods as the Firebase firestore/lite client calls them: commit
// (whole-document writes), batchGet (found/missing) and runQuery. Each takes the parsed
// request body and gives the JSON text of the reply.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "cloudstore/document_name.h"
#include "cloudstore/document_store.h"
#include "result.h"

namespace haulvane::server::cloudstore {

Result<std::string> answerDocumentsRequest(DocumentStore& store, const RestTarget& target,
                                           const nlohmann::json& body);

}  // namespace haulvane::server::cloudstore
