// The first start's set-up from the application: POST /fsdb/setup makes the company, its
// company-detail document and the owner's account, while the server holds no company yet.
// Only a client on this computer (the loopback address) may do it, or a client that sends
// the one-time set-up code printed in the server's log, so nobody on the network can take
// over a fresh server.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "accounts/account_store.h"
#include "accounts/loopback.h"
#include "accounts/rest_api.h"
#include "cloudstore/document_store.h"

namespace haulvane::server::accounts {

// Passwords chosen by people (the owner's at set-up) have at least this many characters.
inline constexpr std::size_t kMinPasswordLength = 8;

struct SetupAccess {
  std::string clientAddress;
  // The code printed at this start; empty when the server started with a company.
  std::string setupCode;
};

// Body: {"company": {companyName, address1, city, state, pincode, gstin, phoneNo},
//        "owner": {fullName, userName, phoneNo, password}, "setupCode"?}.
// Reply: SUCCESS 1 with "companyId" and "userId"; 403 when set-up is closed or not allowed
// from this client, 400 for a missing or malformed field.
ServiceReply answerSetup(AccountStore& store, cloudstore::DocumentStore& documents,
                         const nlohmann::json& request, const SetupAccess& access);

// What the status reply (GET /) tells the sign-in page: whether set-up is open at all, and
// whether this client needs the set-up code for it.
nlohmann::json setupStatus(AccountStore& store, const std::string& clientAddress);

}  // namespace haulvane::server::accounts
