// A few connections on one database file, opened as they are needed and shared by the
// requests on that database. A request waits a bounded time for a free connection; once the
// pool is closed it hands out none.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "connection.h"
#include "file_identity.h"
#include "result.h"

namespace haulvane::bridge {

struct PoolSettings {
  std::size_t maxConnections = 4;
  std::chrono::milliseconds acquireTimeout{30'000};
  ConnectionSettings connection;
};

inline constexpr const char* kPoolTimedOut = "pool timed out while waiting for an open connection";
inline constexpr const char* kPoolClosed = "attempted to acquire a connection on a closed pool";

class ConnectionPool : public std::enable_shared_from_this<ConnectionPool> {
 public:
  // Opens the first connection at once, so a file that cannot be created or opened fails
  // here and not at the first statement.
  static Result<std::shared_ptr<ConnectionPool>> open(const std::filesystem::path& file,
                                                      const PoolSettings& settings);
  ~ConnectionPool();
  ConnectionPool(const ConnectionPool&) = delete;
  ConnectionPool& operator=(const ConnectionPool&) = delete;

  // A connection borrowed from the pool; it goes back (or, in a closed pool, is closed) when
  // the lease ends. The lease keeps the pool alive, so a pool dropped from the registry
  // closes its connections only after the last statement on it has finished.
  class Lease {
   public:
    Lease(std::shared_ptr<ConnectionPool> pool, std::unique_ptr<Connection> connection)
        : pool_(std::move(pool)), connection_(std::move(connection)) {}
    Lease(Lease&&) noexcept = default;
    Lease& operator=(Lease&&) = delete;
    ~Lease();
    Connection& operator*() const { return *connection_; }
    Connection* operator->() const { return connection_.get(); }

   private:
    std::shared_ptr<ConnectionPool> pool_;
    std::unique_ptr<Connection> connection_;
  };

  Result<Lease> acquire();

  // A connection only if one is idle now: nothing when all are borrowed (even if the pool may
  // open another) or the pool is closed.
  std::optional<Lease> acquireIdle();

  // Closes the idle connections now and the borrowed ones as they come back; waiting and
  // later requests fail with kPoolClosed.
  void close();
  bool isOpen() const;

  // Whether the pool's file is still the file at its path (one stat of the path).
  bool fileStillPresent() const { return identity_.has_value() && identityOf(file_) == identity_; }

  // Closes the pool because its file was deleted or replaced under it; such a pool is never
  // used again. Call it only when no connection is borrowed. SQLite leaves the write-ahead log
  // of a moved file in place when it closes, and a new file at the same path would read that
  // log as its own; so the log is first folded into the old file and emptied. False when it
  // could not be emptied (another process still reads the old file).
  [[nodiscard]] bool closeForLostFile();
  bool fileLost() const;

  const std::filesystem::path& file() const { return file_; }

 private:
  ConnectionPool(std::filesystem::path file, PoolSettings settings,
                 std::unique_ptr<Connection> first);
  void giveBack(std::unique_ptr<Connection> connection);

  const std::filesystem::path file_;
  const PoolSettings settings_;
  std::optional<FileIdentity> identity_;

  mutable std::mutex mutex_;
  std::condition_variable available_;
  std::vector<std::unique_ptr<Connection>> idle_;  // most recently returned last
  std::size_t opened_ = 0;  // idle, borrowed and being opened
  bool closed_ = false;
  bool fileLost_ = false;
};

}  // namespace haulvane::bridge
