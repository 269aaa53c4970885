// The account service's two endpoints: POST /fsdb/get/rows {tableName, params} and
// POST /fsdb/update {tableName, columns, params}. Replies carry SUCCESS (1 when rows were
// found or changed, else 0) and, for reads, CONTENTS.
#pragma once

#include <nlohmann/json.hpp>

#include "accounts/account_store.h"

namespace haulvane::server::accounts {

struct ServiceReply {
  int status = 200;
  nlohmann::json body;
};

ServiceReply answerGetRows(AccountStore& store, const nlohmann::json& request);
ServiceReply answerUpdate(AccountStore& store, const nlohmann::json& request);

// The reply for a request that failed before reaching the service (bad JSON, size ...).
ServiceReply refusal(int status, const std::string& message);

}  // namespace haulvane::server::accounts
