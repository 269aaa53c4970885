/*
 * Wraps SQLite so that failures come back as values with an HTTP status. A caller leases a
 * connection from the pool, prepares or reuses a statement on it, binds, steps and reads columns;
 * the lease's destructor hands the connection back for the next user. A refused binding is
 * remembered and surfaces at the next step. Connections are opened without SQLite's own mutex, so
 * each relies on being used by one thread at a time, which the leases provide for.
 */
#include "storage/database.h"

#include <sqlite3.h>

#include <utility>

namespace haulvane::server {
namespace {

// How long SQLite retries a locked database, here 10 seconds, before the statement fails as busy
// and errorOf turns that into a 503.
constexpr int kBusyTimeoutMs = 10'000;

// Whether SQLite refused a statement for exceeding one of its limits. A too long text or
// statement has a code of its own; the limits checked while a statement is prepared (depth of
// an expression, number of variables, terms, columns or arguments, the parser's stack) come
// as SQLITE_ERROR and are told apart by their message.
bool isLimitError(int code, std::string_view message) {
  // The low byte is the primary code; extended codes add detail above it. The mask makes the test
  // work for both kinds.
  if ((code & 0xff) == SQLITE_TOOBIG) return true;
  if ((code & 0xff) != SQLITE_ERROR) return false;
  // For example, "too many SQL variables" contains "too many " and counts as a limit, while "no
  // such table: x" matches none of these and stays a server error.
  for (const std::string_view sign : {"too many ", "too large", "too big", "too long",
                                      "stack overflow", "too complex", "at most "}) {
    if (message.find(sign) != std::string_view::npos) return true;
  }
  return false;
}

Error errorOf(int code, std::string_view message) {
  // A database kept busy past the timeout is a passing condition the client may retry.
  const int primary = code & 0xff;
  // The limit test comes first, then the busy one. An extended code such as 517
  // (SQLITE_BUSY_SNAPSHOT) gives 517 & 0xff = 5, SQLITE_BUSY, and so 503.
  const int status = isLimitError(code, message)                          ? 400
                     : (primary == SQLITE_BUSY || primary == SQLITE_LOCKED) ? 503
                                                                          : 500;
  if (status == 400) return {400, "the request is too large for the database: " + std::string(message)};
  return {status, "database error: " + std::string(message)};
}

// Reads the connection's most recent error, so it must run before another SQLite call on that
// connection replaces it.
Error databaseError(sqlite3* db) { return errorOf(sqlite3_extended_errcode(db), sqlite3_errmsg(db)); }

}  // namespace

// Leaves the source with a null statement, so that only the new owner finalizes it.
Statement::Statement(Statement&& other) noexcept
    : db_(other.db_),
      statement_(std::exchange(other.statement_, nullptr)),
      bindingError_(other.bindingError_) {}

Statement::~Statement() {
  if (statement_ != nullptr) sqlite3_finalize(statement_);
}

void Statement::noteBinding(int code) {
  // Later refusals do not overwrite the first, which is the one step() reports.
  if (code != SQLITE_OK && bindingError_ == 0) bindingError_ = code;
}

Statement& Statement::bind(int index, std::string_view text) {
  // SQLITE_TRANSIENT makes SQLite copy the bytes during the call, so `text` need not outlive it.
  noteBinding(sqlite3_bind_text64(statement_, index, text.data(), text.size(), SQLITE_TRANSIENT,
                                  SQLITE_UTF8));
  return *this;
}

Statement& Statement::bind(int index, std::int64_t number) {
  noteBinding(sqlite3_bind_int64(statement_, index, number));
  return *this;
}

Statement& Statement::bind(int index, double number) {
  noteBinding(sqlite3_bind_double(statement_, index, number));
  return *this;
}

Statement& Statement::bindNull(int index) {
  noteBinding(sqlite3_bind_null(statement_, index));
  return *this;
}

Result<bool> Statement::step() {
  // Checked before SQLite runs anything, so a statement with a refused binding has no effect. The
  // message comes from the saved code because later calls may have changed the connection's own
  // error.
  if (bindingError_ != 0) return errorOf(bindingError_, sqlite3_errstr(bindingError_));
  const int code = sqlite3_step(statement_);
  if (code == SQLITE_ROW) return true;
  if (code == SQLITE_DONE) return false;
  return databaseError(db_);
}

void Statement::reset() {
  // The result is ignored: it only repeats the failure of the last step, which step() already
  // returned. Resetting alone keeps the bound values, hence the separate clearing.
  sqlite3_reset(statement_);
  sqlite3_clear_bindings(statement_);
  bindingError_ = 0;
}

Result<Done> Statement::run() {
  for (;;) {
    auto stepped = step();
    if (!stepped) return stepped.error();
    if (!*stepped) return Done{};
  }
}

// Columns count from 0, unlike parameters, and can be read only while the last step() returned
// true.
bool Statement::isNull(int column) const { return type(column) == SQLITE_NULL; }
std::int64_t Statement::integer(int column) const { return sqlite3_column_int64(statement_, column); }
double Statement::real(int column) const { return sqlite3_column_double(statement_, column); }
int Statement::type(int column) const { return sqlite3_column_type(statement_, column); }

std::string Statement::text(int column) const {
  // The pointer is fetched before the size, the order SQLite advises, so that the size matches the
  // bytes returned. Building the string from both keeps embedded NUL bytes; NULL and empty blobs
  // give a null pointer and become an empty string.
  const auto* bytes = static_cast<const char*>(sqlite3_column_blob(statement_, column));
  const int size = sqlite3_column_bytes(statement_, column);
  return bytes == nullptr ? std::string() : std::string(bytes, static_cast<std::size_t>(size));
}

Result<std::unique_ptr<Connection>> Connection::open(const std::filesystem::path& file,
                                                     const SqliteLimits& limits) {
  sqlite3* db = nullptr;
  const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
  if (sqlite3_open_v2(file.c_str(), &db, flags, nullptr) != SQLITE_OK) {
    // SQLite usually hands back a handle even when opening fails; it carries the error text and
    // must still be closed, after the text was copied. Without a handle there was no memory for
    // one.
    Error error = db != nullptr ? databaseError(db) : internalError("out of memory");
    error.message = "cannot open " + file.string() + ": " + error.message;
    sqlite3_close(db);
    return error;
  }
  std::unique_ptr<Connection> connection(new Connection(db));
  sqlite3_busy_timeout(db, kBusyTimeoutMs);
  sqlite3_extended_result_codes(db, 1);
  for (const auto& [category, value] : limits) sqlite3_limit(db, category, value);
  auto configured = connection->execute(
      "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL; PRAGMA foreign_keys=OFF;");
  if (!configured) return configured.error();
  return connection;
}

Connection::~Connection() {
  cache_.clear();  // its statements are finalized before the connection closes
  // The v2 form puts off the real close while a statement from prepare() is still alive, instead
  // of refusing it.
  sqlite3_close_v2(db_);
}

Result<Statement> Connection::prepare(std::string_view sql) {
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &statement, nullptr) !=
      SQLITE_OK) {
    return databaseError(db_);
  }
  return Statement(db_, statement);
}

Result<CachedStatement> Connection::cached(std::string_view sql) {
  // Handles for the same text share one Statement, so a text must not be requested again while its
  // earlier handle is in use: the first handle to go resets it for both.
  if (const auto found = cache_.find(sql); found != cache_.end()) return CachedStatement(*found->second);
  sqlite3_stmt* statement = nullptr;
  // The persistent flag tells SQLite that the statement will be kept for long. A text that fails
  // to prepare is not cached and is tried again next time.
  if (sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT,
                         &statement, nullptr) != SQLITE_OK) {
    return databaseError(db_);
  }
  auto kept = std::make_unique<Statement>(db_, statement);
  Statement& reused = *kept;
  cache_.emplace(std::string(sql), std::move(kept));
  return CachedStatement(reused);
}

Result<Done> Connection::runCached(std::string_view sql) {
  auto statement = cached(sql);
  if (!statement) return statement.error();
  return (*statement)->run();
}

Result<Done> Connection::execute(std::string_view sql) {
  // sqlite3_exec needs a terminating NUL, which a string_view does not promise.
  const std::string text(sql);
  char* message = nullptr;
  if (sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
    Error error = databaseError(db_);
    sqlite3_free(message);
    return error;
  }
  return Done{};
}

std::int64_t Connection::changes() const { return sqlite3_changes64(db_); }

Result<std::shared_ptr<ConnectionPool>> ConnectionPool::open(const std::filesystem::path& file,
                                                             SqliteLimits limits) {
  auto first = Connection::open(file, limits);
  if (!first) return first.error();
  std::shared_ptr<ConnectionPool> pool(new ConnectionPool(file, std::move(limits)));
  pool->idle_.push_back(std::move(*first));
  return pool;
}

Result<ConnectionPool::Lease> ConnectionPool::acquire() {
  {
    const std::lock_guard lock(mutex_);
    if (!idle_.empty()) {
      // The most recently returned connection goes out first, with whatever statements its cache
      // has gathered.
      auto connection = std::move(idle_.back());
      idle_.pop_back();
      return Lease(this, std::move(connection));
    }
  }
  // Opened outside the lock, so that others can take and return connections meanwhile. Nothing
  // here caps how many are open at once.
  auto opened = Connection::open(file_, limits_);
  if (!opened) return opened.error();
  return Lease(this, std::move(*opened));
}

void ConnectionPool::release(std::unique_ptr<Connection> connection) {
  const std::lock_guard lock(mutex_);
  idle_.push_back(std::move(connection));
}

ConnectionPool::Lease::~Lease() {
  // A lease that was moved from holds no connection and returns nothing. The pool is a plain
  // pointer, so it must outlive its leases.
  if (connection_) pool_->release(std::move(connection_));
}

}  // namespace haulvane::server
