// The account service's two endpoints: POST /fsdb/get/rows {tableName, params} and
// POST /fsdb/update {tableName, columns, params}. Replies carry SUCCESS (1 when rows were
// found or changed, else 0) and, for reads, CONTENTS.
#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "accounts/account_store.h"
#include "auth/tokens.h"

namespace haulvane::server::accounts {

struct ServiceReply {
  int status = 200;
  nlohmann::json body;
};

// Who sent a read: the client's address, and the signed-in caller when the request carried a
// valid ID token.
struct Requester {
  std::string clientAddress;
  std::optional<auth::Identity> caller;
};

// Anyone may make the two reads of the sign-in, on CRM_SOFT_USER:
// - params exactly {phoneNo}: the active accounts of this application under that phone
//   number, the most recently active first, each with only "id" and "appName"; at most a few
//   a minute from one client of the network (429 beyond);
// - params exactly {id, password}: the password check. A right password of an account of this
//   application answers with the account's row (never a password) and "TOKEN", a custom
//   sign-in token naming the account and its company; anything else answers SUCCESS 0.
// Every other read needs a signed-in caller (401 without) and sees only the caller's company.
ServiceReply answerGetRows(AccountStore& store, const auth::TokenService& tokens,
                           const nlohmann::json& request, const Requester& from);

// The activity stamp of the signed-in user (`caller`, from the request's ID token): only the
// caller's own CRM_SOFT_USER row and its company's CRM_COMPANY row may be stamped, and with
// the server's time, whatever times the request carries.
ServiceReply answerUpdate(AccountStore& store, const auth::Identity& caller,
                          const nlohmann::json& request);

// The reply for a request that failed before reaching the service (bad JSON, size ...).
ServiceReply refusal(int status, const std::string& message);

}  // namespace haulvane::server::accounts
