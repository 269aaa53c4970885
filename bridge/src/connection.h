// One open SQLite connection with the settings every bridge connection carries (WAL journal,
// synchronous=NORMAL, a busy timeout, extended result codes) and a small cache of prepared
// statements, so that the same statement text sent again skips parsing and planning.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <list>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include "result.h"

struct sqlite3;
struct sqlite3_stmt;

namespace haulvane::bridge {

// "error returned from database: (code: <extended code>) <message>" for the last failure on
// `db`.
Error databaseError(sqlite3* db);

struct ConnectionSettings {
  std::chrono::milliseconds busyTimeout{5'000};
  std::size_t statementCacheCapacity = 64;
};

// A statement ready to bind and step. Cached statements go back to their cache reset and
// with their bindings cleared; one-off statements are finalized.
class StatementUse {
 public:
  StatementUse(sqlite3_stmt* statement, bool cached) : statement_(statement), cached_(cached) {}
  StatementUse(StatementUse&& other) noexcept
      : statement_(std::exchange(other.statement_, nullptr)), cached_(other.cached_) {}
  StatementUse(const StatementUse&) = delete;
  StatementUse& operator=(const StatementUse&) = delete;
  StatementUse& operator=(StatementUse&&) = delete;
  ~StatementUse();

  sqlite3_stmt* get() const { return statement_; }
  explicit operator bool() const { return statement_ != nullptr; }

 private:
  sqlite3_stmt* statement_;
  bool cached_;
};

class Connection {
 public:
  // Opens (creating when missing) the database file; never interprets the name as a URI.
  static Result<std::unique_ptr<Connection>> open(const std::filesystem::path& file,
                                                  const ConnectionSettings& settings);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  sqlite3* handle() const { return db_; }

  // While one lives, statements on the connection do not wait: a lock held by another
  // connection fails them at once (SQLITE_BUSY) instead of after the busy timeout, and a
  // statement still running at `deadline` is interrupted (SQLITE_INTERRUPT). The connection's
  // own busy timeout comes back when it goes.
  class WithoutWaiting {
   public:
    WithoutWaiting(Connection& connection, std::chrono::steady_clock::time_point deadline);
    ~WithoutWaiting();
    WithoutWaiting(const WithoutWaiting&) = delete;
    WithoutWaiting& operator=(const WithoutWaiting&) = delete;

   private:
    static int pastDeadline(void* self);
    Connection& connection_;
    const std::chrono::steady_clock::time_point deadline_;
  };

  // Prepares the first statement of `sql`. `rest` receives the text after it (empty when
  // `sql` held one statement); an empty StatementUse means `sql` held only white space or
  // comments. Texts holding a single statement are served from the cache.
  Result<StatementUse> prepare(std::string_view sql, std::string_view& rest);

  // A cached statement that ran past a WithoutWaiting deadline is left to run with waiting for
  // its next few runs: overrunning again would only add the budget to its time.
  void noteOverran(std::string_view sql);
  // Whether `sql` overran lately; each call while it has counts as one run left out.
  bool overranLately(std::string_view sql);

 private:
  Connection(sqlite3* db, const ConnectionSettings& settings)
      : db_(db), busyTimeout_(settings.busyTimeout), cacheCapacity_(settings.statementCacheCapacity) {}
  void remember(std::string_view sql, sqlite3_stmt* statement);

  sqlite3* db_;
  std::chrono::milliseconds busyTimeout_;
  std::size_t cacheCapacity_;

  // Least recently used first; the map points into the list.
  struct CachedStatement {
    std::string sql;
    sqlite3_stmt* statement;
    int runsLeftOut = 0;  // runs still to leave out of WithoutWaiting after an overrun
  };
  struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const noexcept {
      return std::hash<std::string_view>{}(text);
    }
  };
  std::list<CachedStatement> recency_;
  std::unordered_map<std::string_view, std::list<CachedStatement>::iterator, TextHash,
                     std::equal_to<>>
      cache_;
};

}  // namespace haulvane::bridge
