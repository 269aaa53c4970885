#include "registry.h"

#include <mutex>
#include <system_error>
#include <utility>

#include "database_name.h"
#include "json_text.h"
#include "statement_runner.h"

namespace haulvane::bridge {
namespace {

Error notLoaded(std::string_view name) {
  return Error{"database " + std::string(name) + " not loaded"};
}

Error fileDeleted(std::string_view name) {
  return Error{"the file of database " + std::string(name) + " was deleted while it was open"};
}

Error logNotEmptied(std::string_view name) {
  return Error{"the file of database " + std::string(name) +
               " was replaced while it was open, and the old file is still in use elsewhere"};
}

Error fileChangedDuringStatement(std::string_view name) {
  return Error{"the file of database " + std::string(name) +
               " was deleted or replaced while the statement ran"};
}

// An open pool is usable when the file at its path is still the one it opened.
bool usable(const ConnectionPool& pool) {
  return pool.isOpen() && !pool.fileLost() && pool.fileStillPresent();
}

// The pool must be replaced before a statement: its file was deleted or replaced, or was lost
// before. A pool closed by request stays closed until the next load.
bool needsReplacing(const ConnectionPool& pool) {
  return pool.fileLost() || (pool.isOpen() && !pool.fileStillPresent());
}

}  // namespace

DatabaseRegistry::DatabaseRegistry(std::filesystem::path folder, PoolSettings settings)
    : folder_(std::move(folder)), settings_(settings) {}

DatabaseRegistry::~DatabaseRegistry() { (void)close(std::nullopt); }

Result<std::string> DatabaseRegistry::load(std::string_view name) {
  auto fileName = fileNameOf(name);
  if (!fileName) return fileName.takeError();
  const std::filesystem::path file = folder_ / fileName.value();

  // The document loads its database before many statements. An open pool whose file is still
  // in place is as good as a new one, so it is kept rather than reopened.
  {
    std::shared_lock lock(lock_);
    if (const auto found = pools_.find(name); found != pools_.end() && usable(*found->second)) {
      return json_text::quoted(name);
    }
  }

  std::error_code error;
  std::filesystem::create_directories(folder_, error);
  if (error) {
    return Error{"unable to create database folder " + folder_.string() + ": " + error.message()};
  }

  std::unique_lock lock(lock_);
  const auto found = pools_.find(name);
  if (found != pools_.end()) {
    if (usable(*found->second)) return json_text::quoted(name);  // registered meanwhile
    // A pool on a file that is gone is closed before the file now at the path is opened (see
    // closeForLostFile); no statement holds a connection while the lock is held exclusively.
    if (needsReplacing(*found->second) && !found->second->closeForLostFile()) return logNotEmptied(name);
  }
  auto pool = ConnectionPool::open(file, settings_);
  if (!pool) return pool.takeError();
  std::shared_ptr<ConnectionPool> replaced;  // a pool closed by request; let go after the lock
  auto& slot = pools_[std::string(name)];
  replaced = std::exchange(slot, std::move(pool.value()));
  lock.unlock();
  return json_text::quoted(name);
}

Result<Done> DatabaseRegistry::replaceLostPool(std::string_view name) {
  std::unique_lock lock(lock_);
  auto& pool = pools_.find(name)->second;  // a registration is never removed
  if (!needsReplacing(*pool)) return Done{};  // another request replaced it meanwhile
  const bool logEmptied = pool->closeForLostFile();
  if (!identityOf(pool->file())) return fileDeleted(name);
  if (!logEmptied) return logNotEmptied(name);
  // Another file is at the path (a copy moved into place): the database is that file now.
  auto fresh = ConnectionPool::open(pool->file(), settings_);
  if (!fresh) return fresh.takeError();
  std::shared_ptr<ConnectionPool> lost = std::exchange(pool, std::move(fresh.value()));
  lock.unlock();
  return Done{};
}

// The file's identity is checked before and after each statement: before, so that a statement
// runs on the file now at the path; after, so that a write that landed in a file deleted or
// replaced while it ran is reported as failed rather than as done.
template <class Run>
Result<std::string> DatabaseRegistry::onConnection(std::string_view name, Run run) {
  std::shared_lock lock(lock_);
  auto found = pools_.find(name);
  if (found == pools_.end()) return notLoaded(name);
  if (needsReplacing(*found->second)) {
    lock.unlock();
    if (auto replaced = replaceLostPool(name); !replaced) return replaced.takeError();
    lock.lock();
    found = pools_.find(name);
  }
  const std::shared_ptr<ConnectionPool> pool = found->second;
  auto lease = pool->acquire();
  if (!lease) return lease.takeError();
  auto result = run(*lease.value());
  if (result && !pool->fileStillPresent()) return fileChangedDuringStatement(name);
  return result;
}

Result<std::string> DatabaseRegistry::execute(std::string_view name, std::string_view sql,
                                              const nlohmann::json& values) {
  return onConnection(name, [&](Connection& connection) {
    return runExecute(connection, sql, values);
  });
}

Result<std::string> DatabaseRegistry::select(std::string_view name, std::string_view sql,
                                             const nlohmann::json& values) {
  return onConnection(name, [&](Connection& connection) {
    return runSelect(connection, sql, values);
  });
}

std::optional<Result<std::string>> DatabaseRegistry::selectWithoutWaiting(
    std::string_view name, std::string_view sql, const nlohmann::json& values,
    std::chrono::steady_clock::time_point deadline) {
  std::shared_lock lock(lock_, std::try_to_lock);
  if (!lock.owns_lock()) return std::nullopt;  // a load is registering a pool
  const auto found = pools_.find(name);
  if (found == pools_.end() || needsReplacing(*found->second)) return std::nullopt;
  const std::shared_ptr<ConnectionPool> pool = found->second;
  auto lease = pool->acquireIdle();
  if (!lease) return std::nullopt;
  auto text = runSelectWithoutWaiting(**lease, sql, values, deadline);
  if (!text) return std::nullopt;
  // The same check after the statement as onConnection makes.
  if (!pool->fileStillPresent()) return Result<std::string>(fileChangedDuringStatement(name));
  return Result<std::string>(std::move(*text));
}

Result<std::string> DatabaseRegistry::close(std::optional<std::string_view> name) {
  std::shared_lock lock(lock_);
  if (!name) {
    for (auto& [registered, pool] : pools_) pool->close();
    return std::string("true");
  }
  const auto found = pools_.find(*name);
  if (found == pools_.end()) return notLoaded(*name);
  found->second->close();
  return std::string("true");
}

}  // namespace haulvane::bridge
