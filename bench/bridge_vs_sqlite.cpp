// The bridge core against the raw SQLite C API on the same work, in the same run.
//
// Workloads (each on a fresh file in a temporary folder, WAL journal, synchronous=NORMAL,
// busy timeout 5 s on both sides, every statement committing on its own):
//   inserts: N rows into a table keyed by a 20-character text id, one INSERT per row;
//   selects: N lookups of one row by that id, in shuffled order, every column read.
//
// Bridge side: Bridge::execute / Bridge::select with the values as a JSON array, as the host
// passes them on from a request; the reply is the JSON text the document would receive.
// Raw side ("raw"): a C client that prepares each statement: sqlite3_prepare_v2, bind each
// value natively (text, double, int64), sqlite3_step, read every column of a selected row
// (sqlite3_column_*), sqlite3_finalize. The target is bridge/raw <= 1.3 on both workloads.
// For reference the run also shows a raw client that prepares once and only resets and
// rebinds ("raw, reused statement") -- the floor no request-per-statement layer can beat --
// and the bridge's selects with a load before each one.
//
// usage: bridge_vs_sqlite [--count N] [--rounds R]
#include <haulvane/bridge.h>
#include <sqlite3.h>

#include "temp_folder.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using nlohmann::json;
namespace bridge = haulvane::bridge;

constexpr const char* kCreate =
    "CREATE TABLE IF NOT EXISTS LOGISTICS_CONSIGNMENTS (id TEXT PRIMARY KEY, lrNo TEXT, "
    "consignor TEXT, amount REAL, lrDate INTEGER, updateOn INTEGER, isActive TEXT)";
constexpr const char* kInsert =
    "INSERT INTO LOGISTICS_CONSIGNMENTS (id, lrNo, consignor, amount, lrDate, updateOn, isActive) "
    "VALUES (?, ?, ?, ?, ?, ?, ?)";
constexpr const char* kSelect = "SELECT * FROM LOGISTICS_CONSIGNMENTS WHERE id = ?";

struct Row {
  std::string id;
  std::string lrNo;
  std::string consignor;
  double amount;
  std::int64_t lrDate;
  std::int64_t updateOn;
};

std::vector<Row> makeRows(std::size_t count) {
  std::mt19937_64 random(42);
  const char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::vector<Row> rows;
  rows.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    std::string id(20, ' ');
    for (auto& c : id) c = letters[random() % 62];
    rows.push_back(Row{id, "LR-" + std::to_string(1000 + i), "Consignor " + std::to_string(i % 97),
                       static_cast<double>(random() % 1000000) / 100.0,
                       1700000000000 + static_cast<std::int64_t>(i) * 60000, 0});
  }
  return rows;
}

json valuesOf(const Row& row) {
  return json::array({row.id, row.lrNo, row.consignor, row.amount, row.lrDate, row.updateOn, "Y"});
}

using haulvane::testing::TempFolder;

void check(bool ok, const std::string& what) {
  if (!ok) throw std::runtime_error(what);
}

double millisecondsOf(const std::function<void()>& work) {
  const auto start = Clock::now();
  work();
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

struct Timings {
  double inserts = 0;
  double selects = 0;
  double loadAndSelects = 0;  // bridge only: load before every select, as the document may
};

// --- bridge side -------------------------------------------------------------------------

Timings runBridge(const std::vector<Row>& rows, const std::vector<std::size_t>& lookupOrder) {
  TempFolder folder;
  bridge::Bridge core(folder.path());
  const char* db = "sqlite:bench.db";
  check(core.load(db).ok, "load");
  check(core.execute(db, kCreate, json::array()).ok, "create");
  std::vector<json> insertValues;
  insertValues.reserve(rows.size());
  for (const Row& row : rows) insertValues.push_back(valuesOf(row));
  std::vector<json> keys;
  keys.reserve(rows.size());
  for (std::size_t index : lookupOrder) keys.push_back(json::array({rows[index].id}));

  Timings timings;
  timings.inserts = millisecondsOf([&] {
    for (const json& values : insertValues) {
      const bridge::Reply reply = core.execute(db, kInsert, values);
      check(reply.ok, reply.text);
    }
  });
  std::size_t replyBytes = 0;
  timings.selects = millisecondsOf([&] {
    for (const json& key : keys) {
      const bridge::Reply reply = core.select(db, kSelect, key);
      check(reply.ok, reply.text);
      replyBytes += reply.text.size();
    }
  });
  check(replyBytes > rows.size() * 50, "select replies too short");
  timings.loadAndSelects = millisecondsOf([&] {
    for (const json& key : keys) {
      check(core.load(db).ok, "load");
      check(core.select(db, kSelect, key).ok, "select");
    }
  });
  return timings;
}

// --- raw side ------------------------------------------------------------------------------

sqlite3* openRaw(const std::filesystem::path& file) {
  sqlite3* db = nullptr;
  check(sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                        nullptr) == SQLITE_OK,
        "open");
  sqlite3_busy_timeout(db, 5000);
  check(sqlite3_exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;", nullptr, nullptr, nullptr) == SQLITE_OK,
        "pragmas");
  check(sqlite3_exec(db, kCreate, nullptr, nullptr, nullptr) == SQLITE_OK, "create");
  return db;
}

void bindRow(sqlite3_stmt* statement, const Row& row) {
  sqlite3_bind_text(statement, 1, row.id.data(), static_cast<int>(row.id.size()), SQLITE_STATIC);
  sqlite3_bind_text(statement, 2, row.lrNo.data(), static_cast<int>(row.lrNo.size()), SQLITE_STATIC);
  sqlite3_bind_text(statement, 3, row.consignor.data(), static_cast<int>(row.consignor.size()), SQLITE_STATIC);
  sqlite3_bind_double(statement, 4, row.amount);
  sqlite3_bind_int64(statement, 5, row.lrDate);
  sqlite3_bind_int64(statement, 6, row.updateOn);
  sqlite3_bind_text(statement, 7, "Y", 1, SQLITE_STATIC);
}

// Reads every column the way a client that keeps the values would, so that no side skips
// the work of fetching them.
std::size_t readRow(sqlite3_stmt* statement) {
  std::size_t touched = 0;
  const int columns = sqlite3_column_count(statement);
  for (int c = 0; c < columns; ++c) {
    switch (sqlite3_column_type(statement, c)) {
      case SQLITE_INTEGER: touched += static_cast<std::size_t>(sqlite3_column_int64(statement, c) & 1); break;
      case SQLITE_FLOAT: touched += sqlite3_column_double(statement, c) > 0 ? 1 : 0; break;
      case SQLITE_TEXT:
        touched += std::string(reinterpret_cast<const char*>(sqlite3_column_text(statement, c)),
                               static_cast<std::size_t>(sqlite3_column_bytes(statement, c)))
                       .size();
        break;
      default: break;
    }
  }
  return touched;
}

Timings runRaw(const std::vector<Row>& rows, const std::vector<std::size_t>& lookupOrder, bool reuse) {
  TempFolder folder;
  sqlite3* db = openRaw(folder.path() / "bench.db");
  Timings timings;
  sqlite3_stmt* kept = nullptr;
  const auto statementFor = [&](const char* sql) {
    if (reuse && kept != nullptr) return kept;
    sqlite3_stmt* statement = nullptr;
    check(sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) == SQLITE_OK, sqlite3_errmsg(db));
    if (reuse) kept = statement;
    return statement;
  };
  const auto done = [&](sqlite3_stmt* statement) {
    if (reuse) {
      sqlite3_reset(statement);
      sqlite3_clear_bindings(statement);
    } else {
      sqlite3_finalize(statement);
    }
  };

  timings.inserts = millisecondsOf([&] {
    for (const Row& row : rows) {
      sqlite3_stmt* statement = statementFor(kInsert);
      bindRow(statement, row);
      check(sqlite3_step(statement) == SQLITE_DONE, sqlite3_errmsg(db));
      done(statement);
    }
  });
  sqlite3_finalize(kept);
  kept = nullptr;
  std::size_t touched = 0;
  timings.selects = millisecondsOf([&] {
    for (std::size_t index : lookupOrder) {
      sqlite3_stmt* statement = statementFor(kSelect);
      const std::string& id = rows[index].id;
      sqlite3_bind_text(statement, 1, id.data(), static_cast<int>(id.size()), SQLITE_STATIC);
      int rc;
      while ((rc = sqlite3_step(statement)) == SQLITE_ROW) touched += readRow(statement);
      check(rc == SQLITE_DONE, sqlite3_errmsg(db));
      done(statement);
    }
  });
  sqlite3_finalize(kept);
  check(touched > rows.size() * 20, "selects found too little");
  sqlite3_close(db);
  return timings;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t middle = values.size() / 2;
  return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t count = 10000;
  int rounds = 5;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string option = argv[i];
    if (option == "--count") count = std::strtoul(argv[i + 1], nullptr, 10);
    else if (option == "--rounds") rounds = std::atoi(argv[i + 1]);
  }
  if (count == 0 || rounds < 1) {
    std::fprintf(stderr, "usage: bridge_vs_sqlite [--count N] [--rounds R]\n");
    return 2;
  }

  const std::vector<Row> rows = makeRows(count);
  std::vector<std::size_t> lookupOrder(count);
  for (std::size_t i = 0; i < count; ++i) lookupOrder[i] = i;
  std::shuffle(lookupOrder.begin(), lookupOrder.end(), std::mt19937_64(7));

  std::vector<double> bridgeLoadSelects, bridgeInserts, bridgeSelects, rawInserts, rawSelects, reusedInserts, reusedSelects;
  try {
    for (int round = 0; round < rounds; ++round) {
      // Alternate who goes first so that neither side always runs on a warmer machine.
      Timings b, r, u;
      if (round % 2 == 0) {
        b = runBridge(rows, lookupOrder);
        r = runRaw(rows, lookupOrder, false);
        u = runRaw(rows, lookupOrder, true);
      } else {
        u = runRaw(rows, lookupOrder, true);
        r = runRaw(rows, lookupOrder, false);
        b = runBridge(rows, lookupOrder);
      }
      bridgeInserts.push_back(b.inserts);
      bridgeSelects.push_back(b.selects);
      bridgeLoadSelects.push_back(b.loadAndSelects);
      rawInserts.push_back(r.inserts);
      rawSelects.push_back(r.selects);
      reusedInserts.push_back(u.inserts);
      reusedSelects.push_back(u.selects);
    }
  } catch (const std::exception& error) {
    std::fprintf(stderr, "bridge_vs_sqlite: %s\n", error.what());
    return 1;
  }

  std::printf("bridge_vs_sqlite: %zu inserts, then %zu selects by text primary key; median of %d rounds\n",
              count, count, rounds);
  std::printf("SQLite %s, WAL, synchronous=NORMAL, one statement per commit on both sides\n",
              sqlite3_libversion());
  std::printf("raw = sqlite3_prepare_v2 + bind + step + read columns + finalize per statement\n\n");
  std::printf("%-9s %12s %12s %12s %9s   %s\n", "workload", "raw ms", "bridge ms", "bridge/raw",
              "target", "result");
  const auto line = [](const char* name, double raw, double core) {
    const double ratio = core / raw;
    std::printf("%-9s %12.1f %12.1f %12.2f %9s   %s\n", name, raw, core, ratio, "<= 1.30",
                ratio <= 1.3 ? "met" : "MISSED");
  };
  line("inserts", median(rawInserts), median(bridgeInserts));
  line("selects", median(rawSelects), median(bridgeSelects));
  std::printf("\nfor reference, raw with one reused prepared statement (reset + rebind):\n");
  std::printf("%-9s %12s %12s %12s\n", "workload", "reused ms", "bridge ms", "bridge/reused");
  std::printf("%-9s %12.1f %12.1f %12.2f\n", "inserts", median(reusedInserts), median(bridgeInserts),
              median(bridgeInserts) / median(reusedInserts));
  std::printf("%-9s %12.1f %12.1f %12.2f\n", "selects", median(reusedSelects), median(bridgeSelects),
              median(bridgeSelects) / median(reusedSelects));
  std::printf("\nbridge selects with a load before each (an open pool is kept): %.1f ms\n",
              median(bridgeLoadSelects));
  return 0;
}
