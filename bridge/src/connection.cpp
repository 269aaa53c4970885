#include "connection.h"

#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <limits>
#include <string>

namespace haulvane::bridge {
namespace {

// How many virtual machine steps run between two looks at the clock: a few microseconds of
// work, so a statement overruns its deadline by little, while the clock costs next to nothing.
constexpr int kStepsBetweenDeadlineChecks = 200;

// Runs of a statement that overran which are then left out: a statement slow by nature costs
// the budget once in so many runs, one that overran by chance (the thread was preempted) soon
// gets another try.
constexpr int kRunsLeftOutAfterAnOverrun = 16;

bool isBlank(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](unsigned char c) { return std::isspace(c) != 0; });
}

}  // namespace

Error databaseError(sqlite3* db) {
  const int code = db != nullptr ? sqlite3_extended_errcode(db) : SQLITE_NOMEM;
  const char* message = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(SQLITE_NOMEM);
  return Error{"error returned from database: (code: " + std::to_string(code) + ") " +
               std::string(message != nullptr ? message : "")};
}

StatementUse::~StatementUse() {
  if (statement_ == nullptr) return;
  if (cached_) {
    sqlite3_reset(statement_);
    sqlite3_clear_bindings(statement_);
  } else {
    sqlite3_finalize(statement_);
  }
}

Result<std::unique_ptr<Connection>> Connection::open(const std::filesystem::path& file,
                                                     const ConnectionSettings& settings) {
  // No SQLITE_OPEN_URI: a file name is only ever a file name. FULLMUTEX is not needed
  // because a pool hands each connection to one thread at a time.
  int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
#ifdef SQLITE_OPEN_EXRESCODE
  flags |= SQLITE_OPEN_EXRESCODE;
#endif
  sqlite3* db = nullptr;
  const int rc = sqlite3_open_v2(file.string().c_str(), &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    Error error = databaseError(db);
    sqlite3_close_v2(db);
    return error;
  }
  sqlite3_extended_result_codes(db, 1);
  sqlite3_busy_timeout(db, static_cast<int>(settings.busyTimeout.count()));
  // Setting the journal mode also reads the file header, so a file that is not a database
  // fails here, at load, rather than at the first statement.
  if (sqlite3_exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;", nullptr, nullptr,
                   nullptr) != SQLITE_OK) {
    Error error = databaseError(db);
    sqlite3_close_v2(db);
    return error;
  }
  return std::unique_ptr<Connection>(new Connection(db, settings));
}

Connection::WithoutWaiting::WithoutWaiting(Connection& connection,
                                           std::chrono::steady_clock::time_point deadline)
    : connection_(connection), deadline_(deadline) {
  sqlite3_busy_timeout(connection_.db_, 0);  // no busy handler: a held lock is SQLITE_BUSY at once
  sqlite3_progress_handler(connection_.db_, kStepsBetweenDeadlineChecks, &pastDeadline, this);
}

Connection::WithoutWaiting::~WithoutWaiting() {
  sqlite3_progress_handler(connection_.db_, 0, nullptr, nullptr);
  sqlite3_busy_timeout(connection_.db_, static_cast<int>(connection_.busyTimeout_.count()));
}

int Connection::WithoutWaiting::pastDeadline(void* self) {
  return std::chrono::steady_clock::now() >= static_cast<const WithoutWaiting*>(self)->deadline_ ? 1 : 0;
}

Connection::~Connection() {
  cache_.clear();
  for (auto& entry : recency_) sqlite3_finalize(entry.statement);
  recency_.clear();
  sqlite3_close_v2(db_);
}

Result<StatementUse> Connection::prepare(std::string_view sql, std::string_view& rest) {
  rest = {};
  if (const auto hit = cache_.find(sql); hit != cache_.end()) {
    recency_.splice(recency_.end(), recency_, hit->second);
    return StatementUse(hit->second->statement, true);
  }
  if (sql.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
    return Error{"error returned from database: (code: 18) string or blob too big"};
  }
  sqlite3_stmt* statement = nullptr;
  const char* tail = nullptr;
  const int rc = sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()),
                                    SQLITE_PREPARE_PERSISTENT, &statement, &tail);
  if (rc != SQLITE_OK) {
    sqlite3_finalize(statement);
    return databaseError(db_);
  }
  const std::size_t used = tail != nullptr ? static_cast<std::size_t>(tail - sql.data()) : sql.size();
  rest = sql.substr(used);
  if (statement == nullptr) return StatementUse(nullptr, false);
  if (!isBlank(rest) || cacheCapacity_ == 0) return StatementUse(statement, false);
  rest = {};
  remember(sql, statement);
  return StatementUse(statement, true);
}

void Connection::noteOverran(std::string_view sql) {
  if (const auto hit = cache_.find(sql); hit != cache_.end()) hit->second->runsLeftOut = kRunsLeftOutAfterAnOverrun;
}

bool Connection::overranLately(std::string_view sql) {
  const auto hit = cache_.find(sql);
  if (hit == cache_.end() || hit->second->runsLeftOut == 0) return false;
  --hit->second->runsLeftOut;
  return true;
}

void Connection::remember(std::string_view sql, sqlite3_stmt* statement) {
  if (recency_.size() >= cacheCapacity_) {
    auto& oldest = recency_.front();
    cache_.erase(std::string_view(oldest.sql));
    sqlite3_finalize(oldest.statement);
    recency_.pop_front();
  }
  recency_.push_back(CachedStatement{std::string(sql), statement});
  const auto entry = std::prev(recency_.end());
  cache_.emplace(std::string_view(entry->sql), entry);
}

}  // namespace haulvane::bridge
