// The owner's management of the company's people, each request carrying the owner's ID
// token (403 for anyone else, also another company's owner):
//   POST /fsdb/users/list            {}                              -> CONTENTS
//   POST /fsdb/users/add             {fullName, userName, phoneNo}   -> id, password
//   POST /fsdb/users/reset-password  {id}                            -> password
//   POST /fsdb/users/deactivate      {id}
//   POST /fsdb/users/backup-status   {}                              -> lastBackup
// New and reset passwords are made by the server and shown once; a reset and a deactivation
// end every session of that user. The backup status is the server's last backup (time, size,
// whether its check passed, its file; null before the first), so that the owner notices when
// the copies stop.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "accounts/account_store.h"
#include "accounts/rest_api.h"
#include "auth/tokens.h"

namespace haulvane::server::accounts {

bool isPeoplePath(const std::string& path);

ServiceReply answerPeople(AccountStore& store, const auth::TokenService& tokens,
                          const std::string& path, const auth::Identity& caller,
                          const nlohmann::json& request);

}  // namespace haulvane::server::accounts
