#include "backup/online_copy.h"

#include <sqlite3.h>

#include <memory>
#include <string>
#include <thread>

namespace haulvane::server::backup {
namespace {

constexpr int kBusyTimeoutMs = 10'000;

struct CloseDatabase {
  void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
using Database = std::unique_ptr<sqlite3, CloseDatabase>;

struct FinishBackup {
  void operator()(sqlite3_backup* backup) const { sqlite3_backup_finish(backup); }
};

Error failureOf(sqlite3* db, const std::string& what) {
  return internalError(what + ": " + (db != nullptr ? sqlite3_errmsg(db) : "out of memory"));
}

Result<Database> openDatabase(const std::filesystem::path& file, int flags) {
  sqlite3* raw = nullptr;
  const int code = sqlite3_open_v2(file.c_str(), &raw, flags | SQLITE_OPEN_NOMUTEX, nullptr);
  Database db(raw);
  if (code != SQLITE_OK) return failureOf(db.get(), "cannot open " + file.string());
  sqlite3_busy_timeout(db.get(), kBusyTimeoutMs);
  return db;
}

Result<Done> execute(sqlite3* db, const char* sql, const std::string& what) {
  if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) return failureOf(db, what);
  return Done{};
}

}  // namespace

Result<Done> copyDatabase(const std::filesystem::path& source, const std::filesystem::path& target,
                          CopyPace pace) {
  auto from = openDatabase(source, SQLITE_OPEN_READONLY);
  if (!from) return from.error();
  auto to = openDatabase(target, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  if (!to) return to.error();

  // One read transaction for the whole copy: every step reads the same snapshot. Without it
  // each step would take a snapshot of its own, and a write by the server between two steps
  // would send the copy back to its first page, again and again on a busy store.
  if (auto begun = execute(from->get(), "BEGIN; SELECT count(*) FROM sqlite_schema;",
                           "cannot read " + source.string());
      !begun) {
    return begun.error();
  }
  {
    std::unique_ptr<sqlite3_backup, FinishBackup> copy(
        sqlite3_backup_init(to->get(), "main", from->get(), "main"));
    if (!copy) return failureOf(to->get(), "cannot start copying " + source.string());
    auto busySince = std::chrono::steady_clock::time_point::max();
    for (;;) {
      const int code = sqlite3_backup_step(copy.get(), pace.pagesPerStep);
      if (code == SQLITE_DONE) break;
      if (code == SQLITE_BUSY || code == SQLITE_LOCKED) {
        // Only the new file's lock can be busy (the snapshot is already held): some other
        // process opened it. Waited for as long as a busy database is anywhere else.
        const auto now = std::chrono::steady_clock::now();
        if (busySince == std::chrono::steady_clock::time_point::max()) busySince = now;
        if (now - busySince > std::chrono::milliseconds(kBusyTimeoutMs)) {
          return internalError("copying " + source.string() + " failed: " + target.string() + " stayed busy");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        continue;
      }
      if (code != SQLITE_OK) return failureOf(to->get(), "copying " + source.string() + " failed");
      busySince = std::chrono::steady_clock::time_point::max();
      if (pace.pause.count() > 0) std::this_thread::sleep_for(pace.pause);
    }
    const int finished = sqlite3_backup_finish(copy.release());
    if (finished != SQLITE_OK) return failureOf(to->get(), "copying " + source.string() + " failed");
  }
  (void)execute(from->get(), "COMMIT", "");
  // The copy carries the source's WAL mode in its header; as a rollback-journal database it
  // stands alone as one file, without -wal and -shm files beside it.
  return execute(to->get(), "PRAGMA journal_mode=DELETE; PRAGMA synchronous=FULL;",
                 "cannot finish " + target.string());
}

Result<Done> checkIntegrity(const std::filesystem::path& file) {
  auto db = openDatabase(file, SQLITE_OPEN_READONLY);
  if (!db) return db.error();
  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v2(db->get(), "PRAGMA integrity_check", -1, &raw, nullptr) != SQLITE_OK) {
    return failureOf(db->get(), file.string() + " is not a readable database");
  }
  const std::unique_ptr<sqlite3_stmt, decltype(&sqlite3_finalize)> statement(raw, &sqlite3_finalize);
  const int code = sqlite3_step(statement.get());
  if (code != SQLITE_ROW) return failureOf(db->get(), file.string() + " is not a readable database");
  const auto* first = reinterpret_cast<const char*>(sqlite3_column_text(statement.get(), 0));
  const std::string verdict = first != nullptr ? first : "";
  if (verdict != "ok") return internalError("integrity check of " + file.string() + " failed: " + verdict);
  return Done{};
}

Result<Done> checkServerTables(const std::filesystem::path& file) {
  auto db = openDatabase(file, SQLITE_OPEN_READONLY);
  if (!db) return db.error();
  for (const char* table : {"documents", "CRM_COMPANY", "CRM_SOFT_USER"}) {
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(db->get(), "SELECT 1 FROM sqlite_schema WHERE type = 'table' AND name = ?", -1, &raw,
                           nullptr) != SQLITE_OK) {
      return failureOf(db->get(), file.string() + " is not a readable database");
    }
    const std::unique_ptr<sqlite3_stmt, decltype(&sqlite3_finalize)> statement(raw, &sqlite3_finalize);
    sqlite3_bind_text(statement.get(), 1, table, -1, SQLITE_STATIC);
    const int code = sqlite3_step(statement.get());
    if (code == SQLITE_DONE) {
      return badRequest(file.string() + " is not a haulvane-server store (it has no table " + table + ")");
    }
    if (code != SQLITE_ROW) return failureOf(db->get(), file.string() + " is not a readable database");
  }
  return Done{};
}

}  // namespace haulvane::server::backup
