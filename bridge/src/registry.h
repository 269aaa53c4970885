// The table of open databases: database name -> connection pool, behind one reader-writer
// lock. Registering a pool takes the lock exclusively; statements and closing take it shared
// for their whole run, so a load waits for running statements and statements wait while a
// load registers.
//
// The document keeps using a database once loaded, so every statement checks (with one stat
// of the path) that the pool's file is still the file at the path. When another file was moved
// into place, the database is that file from then on; when the file was deleted, statements
// fail until the next load creates a new one.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "connection_pool.h"
#include "result.h"

namespace haulvane::bridge {

class DatabaseRegistry {
 public:
  DatabaseRegistry(std::filesystem::path folder, PoolSettings settings);
  ~DatabaseRegistry();

  // Each returns the JSON text of the request's result. A failure leaves the table as it was.
  Result<std::string> load(std::string_view name);
  Result<std::string> execute(std::string_view name, std::string_view sql,
                              const nlohmann::json& values);
  Result<std::string> select(std::string_view name, std::string_view sql,
                             const nlohmann::json& values);
  Result<std::string> close(std::optional<std::string_view> name);

  // select's answer, when it can be given without waiting: the table's lock and an idle
  // connection are free now, the pool needs no replacing, and runSelectWithoutWaiting answers.
  // Nothing otherwise; the table is then as it was and select gives the answer.
  std::optional<Result<std::string>> selectWithoutWaiting(std::string_view name, std::string_view sql,
                                                          const nlohmann::json& values,
                                                          std::chrono::steady_clock::time_point deadline);

 private:
  template <class Run>
  Result<std::string> onConnection(std::string_view name, Run run);
  // Closes the pool of a registered name whose file was deleted or replaced and, when another
  // file is at the path, registers a new pool on it. Takes the lock exclusively.
  Result<Done> replaceLostPool(std::string_view name);

  const std::filesystem::path folder_;
  const PoolSettings settings_;
  mutable std::shared_mutex lock_;
  std::map<std::string, std::shared_ptr<ConnectionPool>, std::less<>> pools_;
};

}  // namespace haulvane::bridge
