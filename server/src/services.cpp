#include "services.h"

#include "auth/signing_key.h"
#include "haulvane/user_folders.h"

#include <sys/stat.h>

#include <system_error>

namespace haulvane::server {

std::filesystem::path defaultDataDir() { return userDataHome() / "haulvane-server"; }

Result<Services> openServices(const std::filesystem::path& dataDir) {
  std::error_code error;
  if (!std::filesystem::exists(dataDir, error)) {
    std::filesystem::create_directories(dataDir, error);
    if (error) return internalError("cannot create " + dataDir.string() + ": " + error.message());
    ::chmod(dataDir.c_str(), 0700);
  }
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
  return Services{std::move(*pool), std::move(*documents), std::move(*accounts),
                  std::make_unique<auth::TokenService>(
                      *key, auth::TokenLifetimes{},
                      std::shared_ptr<auth::SessionLedger>(std::move(*ledger)))};
}

}  // namespace haulvane::server
