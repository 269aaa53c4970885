#include "services.h"

#include "auth/signing_key.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <system_error>
#include <vector>

namespace haulvane::server {
namespace {

std::filesystem::path homeFolder() {
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return home;
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr) {
    return found->pw_dir;
  }
  return std::filesystem::current_path();
}

}  // namespace

std::filesystem::path defaultDataDir() {
  // The XDG rules ignore a relative XDG_DATA_HOME.
  if (const char* dataHome = std::getenv("XDG_DATA_HOME"); dataHome != nullptr && *dataHome == '/') {
    return std::filesystem::path(dataHome) / "haulvane-server";
  }
  return homeFolder() / ".local" / "share" / "haulvane-server";
}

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
  auto key = auth::loadOrCreateSigningKey(dataDir);
  if (!key) return key.error();
  return Services{std::move(*pool), std::move(*documents), std::move(*accounts),
                  std::make_unique<auth::TokenService>(*key)};
}

}  // namespace haulvane::server
