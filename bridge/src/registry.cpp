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

}  // namespace

DatabaseRegistry::DatabaseRegistry(std::filesystem::path folder, PoolSettings settings)
    : folder_(std::move(folder)), settings_(settings) {}

DatabaseRegistry::~DatabaseRegistry() { (void)close(std::nullopt); }

Result<std::string> DatabaseRegistry::load(std::string_view name) {
  auto fileName = fileNameOf(name);
  if (!fileName) return fileName.takeError();
  const std::filesystem::path file = folder_ / fileName.value();

  // The document loads its database before nearly every statement. An open pool whose file
  // is still in place is as good as a new one, so it is kept rather than reopened.
  {
    std::shared_lock lock(lock_);
    if (const auto found = pools_.find(name); found != pools_.end()) {
      if (found->second->isOpen() && found->second->fileStillPresent()) {
        return json_text::quoted(name);
      }
    }
  }

  std::error_code error;
  std::filesystem::create_directories(folder_, error);
  if (error) {
    return Error{"unable to create database folder " + folder_.string() + ": " + error.message()};
  }
  auto pool = ConnectionPool::open(file, settings_);
  if (!pool) return pool.takeError();

  std::shared_ptr<ConnectionPool> replaced;  // let go after the lock is released
  {
    std::unique_lock lock(lock_);
    auto& slot = pools_[std::string(name)];
    replaced = std::exchange(slot, std::move(pool.value()));
  }
  return json_text::quoted(name);
}

template <class Run>
Result<std::string> DatabaseRegistry::onConnection(std::string_view name, Run run) {
  std::shared_lock lock(lock_);
  const auto found = pools_.find(name);
  if (found == pools_.end()) return notLoaded(name);
  auto lease = found->second->acquire();
  if (!lease) return lease.takeError();
  return run(*lease.value());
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
