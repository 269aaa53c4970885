/*
 * Opens the server's state step by step and bundles it into one value. The folder and the database
 * file are made private first; then one connection pool is opened and handed to each store, and
 * the signing key comes last. The first failure ends the opening and its error is returned
 * unchanged.
 */
#include "services.h"

#include "auth/signing_key.h"
#include "haulvane/user_folders.h"
#include "storage/private_folder.h"

namespace haulvane::server {

std::filesystem::path defaultDataDir() { return userDataHome() / "haulvane-server"; }

Result<Services> openServices(const std::filesystem::path& dataDir) {
  if (auto made = makeFolderPrivate(dataDir); !made) return made.error();
  // Made before SQLite opens it, since SQLite would otherwise create the file itself with its own
  // default permissions.
  if (auto created = createPrivateFile(dataDir / kDatabaseFile); !created) return created.error();
  auto pool = ConnectionPool::open(dataDir / kDatabaseFile);
  if (!pool) return pool.error();
  auto documents = cloudstore::DocumentStore::open(*pool);
  if (!documents) return documents.error();
  auto accounts = accounts::AccountStore::open(*pool);
  if (!accounts) return accounts.error();
  auto ledger = auth::SessionLedger::open(*pool);
  if (!ledger) return ledger.error();
  auto key = auth::loadOrCreateSigningKey(dataDir);
  if (!key) return key.error();
  // Opening made the -wal and -shm files and perhaps the key: private as well.
  if (auto made = makeFolderPrivate(dataDir); !made) return made.error();
  // The pool is moved out only here, after the stores were opened with it.
  return Services{std::move(*pool), std::move(*documents), std::move(*accounts),
                  std::make_unique<auth::TokenService>(
                      *key, auth::TokenLifetimes{},
                      std::shared_ptr<auth::SessionLedger>(std::move(*ledger)))};
}

}  // namespace haulvane::server
