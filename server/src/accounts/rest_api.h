// The account service's two endpoints: POST /fsdb/get/rows {tableName, params} and
// POST /fsdb/update {tableName, columns, params}. Replies carry SUCCESS (1 when rows were
// found or changed, else 0) and, for reads, CONTENTS.
#pragma once

#include <nlohmann/json.hpp>

#include "accounts/account_store.h"
#include "auth/tokens.h"

namespace haulvane::server::accounts {

struct ServiceReply {
  int status = 200;
  nlohmann::json body;
};

// A read that verifies a password also answers, when the password is right, with "TOKEN": a
// custom sign-in token naming the account and its company.
ServiceReply answerGetRows(AccountStore& store, const auth::TokenService& tokens,
                           const nlohmann::json& request);

// The activity stamp of the signed-in user (`caller`, from the request's ID token): only the
// caller's own CRM_SOFT_USER row and its company's CRM_COMPANY row may be stamped.
ServiceReply answerUpdate(AccountStore& store, const auth::Identity& caller,
                          const nlohmann::json& request);

// The reply for a request that failed before reaching the service (bad JSON, size ...).
ServiceReply refusal(int status, const std::string& message);

}  // namespace haulvane::server::accounts
