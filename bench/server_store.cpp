// haulvane-server's document store through its real HTTP listener (in this process, on a
// free loopback port), against baselines measured in the same run:
//
// - pull query: "updateOn > W, ordered by updateOn and name, limit 300" in a collection of
//   100,000 documents, against the same query in a collection of 1,000 documents. The index
//   on (collection, updateOn, name) should make the two cost the same; target ratio <= 2.
//   The two continuation forms (a start cursor, and the composite filter) are timed too.
// - commits per second: one-document commits from several concurrent clients, against one
//   client, and against raw SQLite committing the same rows one transaction at a time with
//   the same durability (WAL, synchronous=FULL) - the floor for a confirmed, durable write.
//
// Options: --documents N (default 100000), --rounds R (50), --clients C (4), --commits K (100).
#include <httplib.h>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "http/http_server.h"
#include "services.h"
#include "temp_folder.h"

namespace {

using nlohmann::json;
using namespace haulvane::server;
using Clock = std::chrono::steady_clock;

const std::string kDocuments = "/v1/projects/haulvane-local/databases/(default)/documents";
// The same documents root without the leading /v1/: kDocuments goes into request URLs, kRoot into
// the full document names inside request bodies.
const std::string kRoot = "projects/haulvane-local/databases/(default)/documents";

double millisSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Sorts its own copy, so the caller's order stays. An even count gives the upper of the two middle
// values: of 50 times, index 25, the 26th smallest. The list must not be empty.
double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// Fields are written in the typed JSON form of the API, where a 64-bit integer travels as a
// decimal string. For n = 3 the balance is 3.75.
json ledger(std::int64_t updateOn, int n) {
  return {{"ledgerName", {{"stringValue", "Ledger " + std::to_string(n)}}},
          {"cid", {{"stringValue", "bench"}}},
          {"openingBalance", {{"doubleValue", n * 1.25}}},
          {"updateOn", {{"integerValue", std::to_string(updateOn)}}}};
}

// Fills HAULVANE/<company>/APP_LEDGER_MASTER with `count` documents, updateOn 1000 + i.
void seed(cloudstore::DocumentStore& store, const std::string& company, int count) {
  std::vector<cloudstore::DocumentWrite> batch;
  for (int i = 0; i < count; ++i) {
    char id[24];
    // Three letters and 17 digits make 20 characters, which fit the 24-byte buffer with the
    // terminator. The zero padding makes the text order of the ids equal to their numeric order,
    // so ordering by name agrees with ordering by updateOn.
    std::snprintf(id, sizeof id, "doc%017d", i);
    batch.push_back(cloudstore::DocumentWrite::replace(
        {"HAULVANE/" + company + "/APP_LEDGER_MASTER", id}, ledger(1000 + i, i)));
    // Commits full batches of 500 and whatever is left at the last document: 1,000 documents take
    // two commits, 1,200 take three. A count of 0 commits nothing.
    if (batch.size() == 500 || i + 1 == count) {
      if (!store.commit(batch)) {
        std::fprintf(stderr, "seeding failed\n");
        std::exit(1);
      }
      batch.clear();
    }
  }
}

// The comparison is strict, so a document whose updateOn equals the watermark is left out. The
// second sort key, the name, gives documents with equal updateOn a fixed order, which the two
// continuation queries rely on.
json pullQuery(std::int64_t watermark) {
  return {{"structuredQuery",
           {{"from", {{{"collectionId", "APP_LEDGER_MASTER"}}}},
            {"where",
             {{"fieldFilter",
               {{"field", {{"fieldPath", "updateOn"}}},
                {"op", "GREATER_THAN"},
                {"value", {{"integerValue", std::to_string(watermark)}}}}}}},
            {"orderBy",
             {{{"field", {{"fieldPath", "updateOn"}}}, {"direction", "ASCENDING"}},
              {{"field", {{"fieldPath", "__name__"}}}, {"direction", "ASCENDING"}}}},
            {"limit", 300}}}};
}

// Continues after a known document by position. The where clause is removed, so the 0 passed to
// pullQuery has no effect. The cursor values must follow the orderBy keys, updateOn first and then
// the name, and before = false starts just past that position instead of on it.
json cursorQuery(const std::string& company, std::int64_t watermark, const std::string& lastId) {
  json query = pullQuery(0);
  query["structuredQuery"].erase("where");
  query["structuredQuery"]["startAt"] = {
      {"values",
       {{{"integerValue", std::to_string(watermark)}},
        {{"referenceValue", kRoot + "/HAULVANE/" + company + "/APP_LEDGER_MASTER/" + lastId}}}},
      {"before", false}};
  return query;
}

// Expresses the same continuation as a condition: updateOn > w, or updateOn = w and name > the
// last one. The second branch picks up documents that share the watermark but sort after lastId; a
// plain updateOn > w would skip them. Order and limit stay those of pullQuery.
json filterQuery(const std::string& company, std::int64_t watermark, const std::string& lastId) {
  const auto condition = [](const char* field, const char* op, json value) {
    return json{{"fieldFilter", {{"field", {{"fieldPath", field}}}, {"op", op}, {"value", value}}}};
  };
  const json w{{"integerValue", std::to_string(watermark)}};
  json query = pullQuery(0);
  query["structuredQuery"]["where"] = {
      {"compositeFilter",
       {{"op", "OR"},
        {"filters",
         {condition("updateOn", "GREATER_THAN", w),
          {{"compositeFilter",
            {{"op", "AND"},
             {"filters",
              {condition("updateOn", "EQUAL", w),
               condition("__name__", "GREATER_THAN",
                         {{"referenceValue",
                           kRoot + "/HAULVANE/" + company + "/APP_LEDGER_MASTER/" + lastId}})}}}}}}}}}};
  return query;
}

// Median milliseconds of `rounds` runs of `query` against the company's collection; checks
// that each answer holds 300 documents.
double timeQuery(int port, const std::string& token, const std::string& company, const json& query, int rounds) {
  httplib::Client client("127.0.0.1", port);
  client.set_bearer_token_auth(token);
  const std::string path = kDocuments + "/HAULVANE/" + company + ":runQuery";
  // Serialized once before the loop, so building the query is not part of the measured time.
  const std::string body = query.dump();
  std::vector<double> times;
  // Two extra rounds run first and are not recorded: 50 rounds send 52 requests and keep 50 times.
  for (int round = 0; round < rounds + 2; ++round) {
    const auto start = Clock::now();
    auto reply = client.Post(path.c_str(), body, "text/plain");
    // Taken before the reply is parsed and counted, so the check below adds nothing to the time.
    const double elapsed = millisSince(start);
    if (!reply || reply->status != 200 || json::parse(reply->body).size() != 300) {
      std::fprintf(stderr, "query failed: %s\n", reply ? reply->body.substr(0, 300).c_str() : "no reply");
      std::exit(1);
    }
    if (round >= 2) times.push_back(elapsed);  // the first two warm the caches
  }
  return median(times);
}

double commitsPerSecond(int port, const std::string& token, int clients, int commitsEach, const std::string& prefix) {
  // Shared by all client threads, hence atomic.
  std::atomic<int> failures = 0;
  const auto start = Clock::now();
  std::vector<std::thread> threads;
  for (int c = 0; c < clients; ++c) {
    // The client number is copied because the loop goes on changing c while the thread runs. The
    // other captures are references, which stay valid because every thread is joined before the
    // function returns.
    threads.emplace_back([&, c] {
      httplib::Client client("127.0.0.1", port);
      client.set_bearer_token_auth(token);
      // The web view keeps its connections to the server open between requests.
      client.set_keep_alive(true);
      for (int i = 0; i < commitsEach; ++i) {
        // The x keeps the numbers apart: client 1 with commit 11 gives 1x11, client 11 with commit
        // 1 gives 11x1. Together with a different prefix per run, each commit writes a document of
        // its own.
        const std::string id = prefix + std::to_string(c) + "x" + std::to_string(i);
        const json body{{"writes",
                         {{{"update",
                            {{"name", kRoot + "/HAULVANE/writers/LOGISTICS_CONSIGNMENTS/" + id},
                             {"fields", ledger(2'000'000 + i, i)}}}}}}};
        auto reply = client.Post((kDocuments + ":commit").c_str(), body.dump(), "text/plain");
        if (!reply || reply->status != 200) ++failures;
      }
    });
  }
  // The clock is read after the slowest client ends, so the rate covers the whole run, including
  // starting the threads and connecting.
  for (auto& thread : threads) thread.join();
  const double seconds = millisSince(start) / 1000.0;
  if (failures > 0) std::fprintf(stderr, "%d commits failed\n", failures.load());
  return clients * commitsEach / seconds;
}

double rawSqliteCommitsPerSecond(const std::filesystem::path& file, int commits) {
  sqlite3* db = nullptr;
  sqlite3_open(file.c_str(), &db);
  sqlite3_exec(db,
               "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL;"
               "CREATE TABLE t (collection TEXT, id TEXT, fields TEXT, update_on, create_time "
               "INTEGER, update_time INTEGER, PRIMARY KEY (collection, id)) WITHOUT ROWID;",
               nullptr, nullptr, nullptr);
  sqlite3_stmt* insert = nullptr;
  // Prepared once, outside the timed part; the loop only binds, steps and resets.
  sqlite3_prepare_v2(db, "INSERT INTO t VALUES (?, ?, ?, ?, ?, ?)", -1, &insert, nullptr);
  const auto start = Clock::now();
  for (int i = 0; i < commits; ++i) {
    const std::string id = "raw" + std::to_string(i);
    // Building the JSON text counts towards the time here, as it does in the HTTP clients.
    const std::string fields = ledger(2'000'000 + i, i).dump();
    sqlite3_bind_text(insert, 1, "HAULVANE/writers/LOGISTICS_CONSIGNMENTS", -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(insert, 2, id.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(insert, 3, fields.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int64(insert, 4, 2'000'000 + i);
    sqlite3_bind_int64(insert, 5, i);
    sqlite3_bind_int64(insert, 6, i);
    // No transaction is open, so each insert commits by itself, and synchronous=FULL syncs the WAL
    // at every commit.
    sqlite3_step(insert);
    // A stepped statement has to be reset before it accepts new bindings. The old values remain,
    // but the next pass overwrites all six.
    sqlite3_reset(insert);
  }
  const double seconds = millisSince(start) / 1000.0;
  // The statement goes first, since sqlite3_close refuses to close a connection that still has
  // one.
  sqlite3_finalize(insert);
  sqlite3_close(db);
  return commits / seconds;
}

// Returns the number after the first occurrence of name, or fallback when it is absent or is the
// last argument with nothing behind it. Text that is not a number reads as 0.
int option(int argc, char** argv, const char* name, int fallback) {
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::string(argv[i]) == name) return std::atoi(argv[i + 1]);
  }
  return fallback;
}

}  // namespace

// A missed target shows only in the output and the exit code stays 0; failed setup, seeding or
// queries end the process with 1.
int main(int argc, char** argv) {
  const int documents = option(argc, argv, "--documents", 100'000);
  const int rounds = option(argc, argv, "--rounds", 50);
  const int clients = option(argc, argv, "--clients", 4);
  const int commits = option(argc, argv, "--commits", 100);
  const int smallDocuments = 1'000;

  // Declared before the services and the server, so it is destroyed after them, while their data
  // lies inside it.
  haulvane::testing::TempFolder folder;
  auto services = openServices(folder / "data");
  if (!services) {
    std::fprintf(stderr, "%s\n", services.error().message.c_str());
    return 1;
  }
  http::ServerConfig config;
  // Port 0 lets the system choose a free port; bind returns the one to connect to.
  config.port = 0;
  config.log = [](const std::string&) {};
  http::HttpServer server(*services->documents, *services->accounts, *services->tokens, config);
  auto port = server.bind();
  if (!port) return 1;
  std::thread serving([&] { server.run(); });
  while (!server.running()) std::this_thread::yield();

  // Every request carries the ID token of a user of the company it reaches, as a client's does.
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch()).count();
  const auto tokenOf = [&](const std::string& company) {
    return services->tokens->startSession({"bench", company}, now).idToken;
  };
  const std::string largeToken = tokenOf("large");
  const std::string smallToken = tokenOf("small");
  const std::string writersToken = tokenOf("writers");

  std::printf("seeding %d + %d documents ...\n", documents, smallDocuments);
  std::fflush(stdout);
  // Seeding writes straight to the store that the server reads from, without HTTP, and finishes
  // before the first query is timed.
  seed(*services->documents, "large", documents);
  seed(*services->documents, "small", smallDocuments);

  // 1000 documents above the watermark in each collection; the pull takes the first 300.
  const std::int64_t largeMark = 1000 + documents - 1000;
  // This gives 999, just below the first updateOn of 1000, so the whole small collection matches.
  // The large mark is 100,000 by default, near the end of its collection, so the index has to skip
  // about 99,000 documents.
  const std::int64_t smallMark = 1000 + smallDocuments - 1000 - 1;
  const double small = timeQuery(*port, smallToken, "small", pullQuery(smallMark), rounds);
  const double large = timeQuery(*port, largeToken, "large", pullQuery(largeMark), rounds);
  char lastId[24];
  // By default this is document 98,999, whose updateOn is 1000 + 98,999 = 99,999, the same as
  // largeMark - 1. Id and watermark thus name one seeded document, and both continuations start
  // right after it. That document exists only from 1001 documents up.
  std::snprintf(lastId, sizeof lastId, "doc%017d", documents - 1001);
  const double cursor = timeQuery(*port, largeToken, "large", cursorQuery("large", largeMark - 1, lastId), rounds);
  const double filter = timeQuery(*port, largeToken, "large", filterQuery("large", largeMark - 1, lastId), rounds);
  const double ratio = large / small;
  std::printf("pull query, 300 of %d documents:   %.2f ms median\n", documents, large);
  std::printf("pull query, 300 of %d documents:     %.2f ms median\n", smallDocuments, small);
  std::printf("  large / small = %.2f (target <= 2)%s\n", ratio, ratio <= 2 ? "" : "  MISSED");
  std::printf("  continuation by start cursor:     %.2f ms (%.2f x the plain query)\n", cursor, cursor / large);
  std::printf("  continuation by composite filter: %.2f ms (%.2f x the plain query)\n", filter, filter / large);

  const double one = commitsPerSecond(*port, writersToken, 1, commits, "one");
  const double many = commitsPerSecond(*port, writersToken, clients, commits, "many");
  // The file lies in the same temporary folder as the store's data, so both write to the same file
  // system.
  const double raw = rawSqliteCommitsPerSecond(folder / "raw.sqlite", commits);
  std::printf("commits/s, 1 client:       %.0f\n", one);
  std::printf("commits/s, %d clients:      %.0f (%.2f x one client)\n", clients, many, many / one);
  std::printf("commits/s, raw SQLite:     %.0f (durable commits, one at a time)\n", raw);
  std::printf("  %d clients / raw SQLite = %.2f (target >= 1.0)%s\n", clients, many / raw, many / raw >= 1.0 ? "" : "  MISSED");
  std::printf("figure: durable commits, %d clients / raw SQLite | %.2f | >= 1.0 | %s\n", clients, many / raw,
              many / raw >= 1.0 ? "met" : "MISSED");

  // The serving thread stays in run until the server is stopped, so joining it first would wait
  // forever.
  server.stop();
  serving.join();
  return 0;
}
