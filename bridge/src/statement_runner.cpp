#include "statement_runner.h"

#include <sqlite3.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>

#include "binding.h"
#include "connection.h"
#include "json_text.h"
#include "row_encoder.h"

namespace haulvane::bridge {
namespace {

// Calls `onStatement(statement)` for each statement of `sql` after binding its share of
// `values`. The last statement takes every value left, so a surplus value is SQLite's range
// error rather than silently dropped.
template <class OnStatement>
Result<Done> runEachStatement(Connection& connection, std::string_view sql,
                              const nlohmann::json& values, OnStatement onStatement) {
  std::size_t nextValue = 0;
  std::string_view rest = sql;
  do {
    std::string_view after;
    auto prepared = connection.prepare(rest, after);
    if (!prepared) return prepared.takeError();
    rest = after;
    if (!*prepared) continue;  // only white space or a comment
    sqlite3_stmt* statement = prepared->get();
    const std::size_t left = values.size() - nextValue;
    const auto parameters = static_cast<std::size_t>(sqlite3_bind_parameter_count(statement));
    const std::size_t take = rest.empty() ? left : std::min(left, parameters);
    if (auto bound = bindValues(statement, values, nextValue, take); !bound) {
      return bound.takeError();
    }
    nextValue += take;
    if (auto ran = onStatement(statement); !ran) return ran.takeError();
  } while (!rest.empty());
  return Done{};
}

// runEachStatement, and on a failure no transaction left open: a text that began one and failed
// inside it would leave the connection, which the next request may borrow, in that transaction
// with its writes not committed. The transaction's statements are undone.
template <class OnStatement>
Result<Done> forEachStatement(Connection& connection, std::string_view sql,
                              const nlohmann::json& values, OnStatement onStatement) {
  auto ran = runEachStatement(connection, sql, values, onStatement);
  sqlite3* db = connection.handle();
  if (!ran && sqlite3_get_autocommit(db) == 0) (void)sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
  return ran;
}

// Appends every row of `statement` (bound, not yet stepped) to `out`, a comma before each but
// the very first of the reply; the last sqlite3_step code, SQLITE_DONE when all went well.
int appendRows(sqlite3_stmt* statement, std::string& out, bool& firstRow) {
  int rc = sqlite3_step(statement);
  if (rc == SQLITE_ROW) {
    // Column names are read after the first step: a statement re-prepared after a schema
    // change may have different columns than when it was first prepared.
    const RowEncoder encoder(statement);
    do {
      if (!firstRow) out.push_back(',');
      firstRow = false;
      encoder.appendRow(out);
    } while ((rc = sqlite3_step(statement)) == SQLITE_ROW);
  }
  return rc;
}

// Whether the text's first word makes it a query. A read-only statement is not always one:
// BEGIN, ATTACH or a PRAGMA change no file yet change the connection.
bool startsAsQuery(std::string_view sql) {
  const auto start = std::find_if(sql.begin(), sql.end(), [](unsigned char c) { return std::isspace(c) == 0; });
  const auto end = std::find_if(start, sql.end(), [](unsigned char c) { return std::isalpha(c) == 0; });
  std::string word(start, end);
  std::transform(word.begin(), word.end(), word.begin(), [](unsigned char c) { return std::toupper(c); });
  constexpr std::array<std::string_view, 3> kQueries = {"SELECT", "WITH", "VALUES"};
  return std::find(kQueries.begin(), kQueries.end(), word) != kQueries.end();
}

}  // namespace

Result<std::string> runExecute(Connection& connection, std::string_view sql,
                               const nlohmann::json& values) {
  sqlite3* db = connection.handle();
  std::int64_t rowsAffected = 0;
  auto ran = forEachStatement(connection, sql, values, [&](sqlite3_stmt* statement) -> Result<Done> {
    // sqlite3_changes keeps the count of the last INSERT, UPDATE or DELETE, so any other
    // statement would report a stale count; the running total tells whether this one changed
    // rows at all.
    const auto totalBefore = sqlite3_total_changes64(db);
    int rc;
    while ((rc = sqlite3_step(statement)) == SQLITE_ROW) {
    }
    if (rc != SQLITE_DONE) return databaseError(db);
    if (sqlite3_total_changes64(db) != totalBefore) rowsAffected += sqlite3_changes64(db);
    return Done{};
  });
  if (!ran) return ran.takeError();
  std::string out = "[";
  json_text::appendInteger(out, rowsAffected);
  out.push_back(',');
  json_text::appendInteger(out, sqlite3_last_insert_rowid(db));
  out.push_back(']');
  return out;
}

Result<std::string> runSelect(Connection& connection, std::string_view sql,
                              const nlohmann::json& values) {
  sqlite3* db = connection.handle();
  std::string out = "[";
  bool firstRow = true;
  auto ran = forEachStatement(connection, sql, values, [&](sqlite3_stmt* statement) -> Result<Done> {
    if (appendRows(statement, out, firstRow) != SQLITE_DONE) return databaseError(db);
    return Done{};
  });
  if (!ran) return ran.takeError();
  out.push_back(']');
  return out;
}

std::optional<std::string> runSelectWithoutWaiting(Connection& connection, std::string_view sql,
                                                   const nlohmann::json& values,
                                                   std::chrono::steady_clock::time_point deadline) {
  if (!startsAsQuery(sql) || connection.overranLately(sql)) return std::nullopt;
  const Connection::WithoutWaiting noWaiting(connection, deadline);
  std::string_view rest;
  auto prepared = connection.prepare(sql, rest);
  // One statement only: runSelect splits the values between the statements of a longer text.
  if (!prepared || !*prepared || !rest.empty()) return std::nullopt;
  sqlite3_stmt* statement = prepared->get();
  if (sqlite3_stmt_readonly(statement) == 0) return std::nullopt;
  if (!bindValues(statement, values, 0, values.size())) return std::nullopt;
  std::string out = "[";
  bool firstRow = true;
  const int rc = appendRows(statement, out, firstRow);
  if (rc == SQLITE_DONE) {
    out.push_back(']');
    return out;
  }
  if ((rc & 0xff) == SQLITE_INTERRUPT) connection.noteOverran(sql);
  return std::nullopt;
}

}  // namespace haulvane::bridge
