/*
 * Lends the connections on one database file, each to one borrower at a time. acquire and
 * acquireIdle wrap a connection in a Lease, whose end passes it to giveBack, which stores it for
 * the next borrower or closes it if the pool has closed. `mutex_` guards the idle list, the count
 * and both flags.
 */
#include "connection_pool.h"

#include <sqlite3.h>

#include <utility>

namespace haulvane::bridge {

Result<std::shared_ptr<ConnectionPool>> ConnectionPool::open(const std::filesystem::path& file,
                                                             const PoolSettings& settings) {
  auto first = Connection::open(file, settings.connection);
  if (!first) return first.takeError();
  return std::shared_ptr<ConnectionPool>(
      new ConnectionPool(file, settings, std::move(first.value())));
}

// The identity is read after the first connection has opened, when the file already exists, and
// needs `file_` to be initialised before it.
ConnectionPool::ConnectionPool(std::filesystem::path file, PoolSettings settings,
                               std::unique_ptr<Connection> first)
    : file_(std::move(file)), settings_(settings), identity_(identityOf(file_)) {
  idle_.push_back(std::move(first));
  opened_ = 1;
}

ConnectionPool::~ConnectionPool() = default;

ConnectionPool::Lease::~Lease() {
  // A lease that was moved from holds no connection and returns nothing.
  if (connection_ != nullptr) pool_->giveBack(std::move(connection_));
}

Result<ConnectionPool::Lease> ConnectionPool::acquire() {
  // Fixed once, so being woken without getting a connection does not lengthen the wait.
  const auto deadline = std::chrono::steady_clock::now() + settings_.acquireTimeout;
  std::unique_lock lock(mutex_);
  for (;;) {
    if (closed_) return Error{kPoolClosed};
    if (!idle_.empty()) {
      // The most recently used connection has the warmest statement cache.
      auto connection = std::move(idle_.back());
      idle_.pop_back();
      return Lease(shared_from_this(), std::move(connection));
    }
    if (opened_ < settings_.maxConnections) {
      // The place is claimed before unlocking: with a limit of 4 and 3 open, one caller makes it 4
      // and the next has to wait.
      ++opened_;
      lock.unlock();
      auto connection = Connection::open(file_, settings_.connection);
      if (!connection) {
        lock.lock();
        // Frees the claimed place and wakes a waiter, which may now try to open one itself.
        --opened_;
        available_.notify_one();
        return connection.takeError();
      }
      return Lease(shared_from_this(), std::move(connection.value()));
    }
    // A timeout counts only if there is still nothing to take; otherwise the loop goes round once
    // more.
    if (available_.wait_until(lock, deadline) == std::cv_status::timeout &&
        idle_.empty() && !closed_ && opened_ >= settings_.maxConnections) {
      return Error{kPoolTimedOut};
    }
  }
}

std::optional<ConnectionPool::Lease> ConnectionPool::acquireIdle() {
  std::unique_lock lock(mutex_);
  if (closed_ || idle_.empty()) return std::nullopt;
  auto connection = std::move(idle_.back());
  idle_.pop_back();
  lock.unlock();
  return Lease(shared_from_this(), std::move(connection));
}

void ConnectionPool::giveBack(std::unique_ptr<Connection> connection) {
  std::unique_lock lock(mutex_);
  if (closed_) {
    --opened_;
    lock.unlock();
    connection.reset();
    return;
  }
  idle_.push_back(std::move(connection));
  lock.unlock();
  available_.notify_one();
}

void ConnectionPool::close() {
  std::vector<std::unique_ptr<Connection>> closing;
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    // Borrowed connections stay counted until giveBack: 4 open with 1 idle leaves 3.
    opened_ -= idle_.size();
    closing.swap(idle_);
  }
  available_.notify_all();
  closing.clear();  // closes the connections outside the lock
}

bool ConnectionPool::closeForLostFile() {
  bool logEmptied = true;
  {
    std::lock_guard lock(mutex_);
    fileLost_ = true;
    if (!idle_.empty()) {
      logEmptied = sqlite3_wal_checkpoint_v2(idle_.back()->handle(), nullptr, SQLITE_CHECKPOINT_TRUNCATE,
                                             nullptr, nullptr) == SQLITE_OK;
    }
  }
  // Called after the block has released `mutex_`, which close locks again.
  close();
  return logEmptied;
}

bool ConnectionPool::fileLost() const {
  std::lock_guard lock(mutex_);
  return fileLost_;
}

bool ConnectionPool::isOpen() const {
  std::lock_guard lock(mutex_);
  return !closed_;
}

}  // namespace haulvane::bridge
