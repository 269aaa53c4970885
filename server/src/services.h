// The server's state on disk: one SQLite database in the data folder holding the cloud
// store's documents and the account service's records, opened by `serve` and by the admin
// commands alike (WAL journal and a busy timeout let them work side by side).
#pragma once

#include <filesystem>
#include <memory>

#include "accounts/account_store.h"
#include "auth/tokens.h"
#include "cloudstore/document_store.h"
#include "result.h"
#include "storage/database.h"

namespace haulvane::server {

inline constexpr const char* kDatabaseFile = "haulvane-server.sqlite";

struct Services {
  std::shared_ptr<ConnectionPool> pool;
  std::unique_ptr<cloudstore::DocumentStore> documents;
  std::unique_ptr<accounts::AccountStore> accounts;
  // Signs and checks the sign-in tokens with the key kept in the data folder, and the
  // sessions' generations and exchanged custom tokens kept in the database.
  std::unique_ptr<auth::TokenService> tokens;
};

// Creates the folder (private to the user: it holds password hashes and the token signing
// key), the database and the signing key when they are missing.
Result<Services> openServices(const std::filesystem::path& dataDir);

// $XDG_DATA_HOME/haulvane-server, or ~/.local/share/haulvane-server.
std::filesystem::path defaultDataDir();

}  // namespace haulvane::server
