// SQLite access for the server: connections with the durability settings every write relies
// on, statements with RAII, and a pool so that requests on several threads read in parallel.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "result.h"

struct sqlite3;
struct sqlite3_stmt;

namespace haulvane::server {

// SQLite refuses what exceeds its limits (expression depth, number of variables or terms,
// length of a text or of a statement). Those statements are built from requests, so such a
// refusal is the request's fault: its error has status 400, unlike other database failures.
class Statement {
 public:
  Statement(sqlite3* db, sqlite3_stmt* statement) : db_(db), statement_(statement) {}
  Statement(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  Statement& operator=(Statement&&) = delete;
  ~Statement();

  // Parameters count from 1, as in SQLite. A binding SQLite refuses (a text beyond its length
  // limit) fails the next step rather than running the statement with a NULL in its place.
  Statement& bind(int index, std::string_view text);
  Statement& bind(int index, std::int64_t number);
  Statement& bind(int index, double number);
  Statement& bindNull(int index);

  // One step: true while a row is ready, false once done; an error ends as Error.
  Result<bool> step();
  // Makes the statement ready to bind and step again (a refused binding is forgotten).
  void reset();
  // Steps to the end (for statements without rows).
  Result<Done> run();

  bool isNull(int column) const;
  std::int64_t integer(int column) const;
  double real(int column) const;
  std::string text(int column) const;
  // SQLITE_INTEGER, SQLITE_FLOAT, SQLITE_TEXT, SQLITE_BLOB or SQLITE_NULL.
  int type(int column) const;

 private:
  void noteBinding(int code);

  sqlite3* db_;
  sqlite3_stmt* statement_;
  int bindingError_ = 0;  // the first refused binding's SQLite code since the last reset
};

// A statement that its connection keeps for reuse (see Connection::cached); it is reset and its
// bindings cleared when this handle goes, so that no read stays open on the connection.
class CachedStatement {
 public:
  explicit CachedStatement(Statement& statement) : statement_(&statement) {}
  CachedStatement(CachedStatement&& other) noexcept : statement_(std::exchange(other.statement_, nullptr)) {}
  CachedStatement(const CachedStatement&) = delete;
  CachedStatement& operator=(const CachedStatement&) = delete;
  CachedStatement& operator=(CachedStatement&&) = delete;
  ~CachedStatement() {
    if (statement_ != nullptr) statement_->reset();
  }
  Statement& operator*() { return *statement_; }
  Statement* operator->() { return statement_; }

 private:
  Statement* statement_;
};

// Limits to set on every connection (sqlite3_limit categories and values) in place of
// SQLite's defaults; tests lower them to reach them with small requests.
using SqliteLimits = std::vector<std::pair<int, int>>;

class Connection {
 public:
  // Opens (creating when missing) `file` with WAL journal, synchronous=FULL (a committed
  // transaction is on disk before the commit returns, so it survives a killed process or a
  // lost machine) and a busy timeout, so that the server and the admin commands share it.
  static Result<std::unique_ptr<Connection>> open(const std::filesystem::path& file,
                                                  const SqliteLimits& limits = {});
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  Result<Statement> prepare(std::string_view sql);
  Result<Done> execute(std::string_view sql);  // one or more statements, no parameters
  // The one statement `sql`, prepared at its first use on this connection and kept for the
  // next ones (parsing and planning cost more than running a small statement). Only for
  // fixed texts: every distinct text stays prepared as long as the connection.
  Result<CachedStatement> cached(std::string_view sql);
  // Runs the one statement `sql` (without parameters: BEGIN, COMMIT, SAVEPOINT ...) through
  // the cache.
  Result<Done> runCached(std::string_view sql);
  std::int64_t changes() const;

  // Runs `work` inside BEGIN IMMEDIATE ... COMMIT; rolls back when it returns an error.
  template <class T>
  Result<T> transaction(const std::function<Result<T>()>& work);

 private:
  explicit Connection(sqlite3* db) : db_(db) {}

  struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
  };

  sqlite3* db_;
  std::unordered_map<std::string, std::unique_ptr<Statement>, TextHash, std::equal_to<>> cache_;
};

// Connections to one database file, handed out one per concurrent user and returned on
// release. Connections are made on demand; idle ones are kept for reuse.
class ConnectionPool {
 public:
  // Opens the first connection at once, so that a file that cannot be opened fails here.
  static Result<std::shared_ptr<ConnectionPool>> open(const std::filesystem::path& file,
                                                      SqliteLimits limits = {});

  class Lease {
   public:
    Lease(ConnectionPool* pool, std::unique_ptr<Connection> connection)
        : pool_(pool), connection_(std::move(connection)) {}
    Lease(Lease&&) noexcept = default;
    Lease& operator=(Lease&&) = delete;
    ~Lease();
    Connection& operator*() { return *connection_; }
    Connection* operator->() { return connection_.get(); }

   private:
    ConnectionPool* pool_;
    std::unique_ptr<Connection> connection_;
  };

  Result<Lease> acquire();
  const std::filesystem::path& file() const { return file_; }

 private:
  ConnectionPool(std::filesystem::path file, SqliteLimits limits)
      : file_(std::move(file)), limits_(std::move(limits)) {}
  void release(std::unique_ptr<Connection> connection);

  std::filesystem::path file_;
  SqliteLimits limits_;
  std::mutex mutex_;
  std::vector<std::unique_ptr<Connection>> idle_;
};

template <class T>
Result<T> Connection::transaction(const std::function<Result<T>()>& work) {
  if (auto begun = execute("BEGIN IMMEDIATE"); !begun) return begun.error();
  Result<T> outcome = work();
  if (!outcome) {
    (void)execute("ROLLBACK");
    return outcome;
  }
  if (auto committed = execute("COMMIT"); !committed) {
    (void)execute("ROLLBACK");
    return committed.error();
  }
  return outcome;
}

}  // namespace haulvane::server
