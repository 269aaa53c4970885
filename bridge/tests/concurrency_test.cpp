// Many requests at once: loads and statements on the same and on different databases, and
// the pool's waiting limit.
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "test_support.h"

namespace haulvane::bridge::testing {
namespace {

using nlohmann::json;

// Drives a Bridge from several threads and checks both that work completes and how requests fail
// when connections run out. The first test spreads inserts over shared databases and then counts
// the rows. The other two limit the pool to one connection and open a second SQLite handle on the
// same file with BEGIN EXCLUSIVE, so an insert through the bridge stays stuck and holds that
// connection. A further select then has to wait, and ends either by the acquire timeout or by
// close. In both, COMMIT on the outside handle has to come before the writer is joined.
TEST(Concurrency, LoadsAndStatementsFromManyThreadsLoseNothing) {
  TempFolder temp;
  Bridge bridge(temp / "data");
  const std::vector<std::string> names = {"sqlite:c0.db", "sqlite:c1.db", "sqlite:c2.db"};
  for (const auto& name : names) {
    ASSERT_TRUE(bridge.load(name).ok);
    okValue(bridge.execute(name, "CREATE TABLE rows (id TEXT PRIMARY KEY, thread INTEGER)", json::array()));
  }

  constexpr int kThreads = 8;
  constexpr int kRounds = 60;
  std::atomic<int> failures = 0;
  std::vector<std::string> firstFailure(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      const auto fail = [&](const Reply& reply) {
        if (reply.ok) return;
        // fetch_add returns the earlier count, so just one thread sees 0 and writes, and it writes
        // its own slot; the main thread reads the slots after the joins.
        if (failures.fetch_add(1) == 0) firstFailure[t] = reply.text;
      };
      for (int round = 0; round < kRounds; ++round) {
        // Thread 1 visits c1, c2, c0 and so on, so threads overlap on one database while others
        // are busy elsewhere.
        const std::string& name = names[(t + round) % names.size()];
        // Load before every statement, as the document does; now and then a name no one
        // has loaded yet, so registrations happen while statements run.
        fail(bridge.load(name));
        // True in rounds 0, 20 and 40; the thread number in the name keeps two threads from
        // sharing a fresh database.
        if (round % 20 == 0) {
          const std::string fresh = "sqlite:fresh_" + std::to_string(t) + "_" + std::to_string(round) + ".db";
          fail(bridge.load(fresh));
          fail(bridge.execute(fresh, "CREATE TABLE IF NOT EXISTS x (v)", json::array()));
        }
        // Ids such as "3-17" are unique across threads, so the primary key never rejects an
        // insert.
        const std::string id = std::to_string(t) + "-" + std::to_string(round);
        fail(bridge.execute(name, "INSERT INTO rows (id, thread) VALUES (?, ?)", {id, t}));
        fail(bridge.select(name, "SELECT count(*) AS n FROM rows WHERE thread = ?", {t}));
      }
    });
  }
  for (auto& thread : threads) thread.join();

  std::string first;
  for (const auto& text : firstFailure) first += text;
  EXPECT_EQ(failures.load(), 0) << first;
  int total = 0;
  for (const auto& name : names) {
    total += okValue(bridge.select(name, "SELECT count(*) AS n FROM rows", json::array()))[0]["n"].get<int>();
  }
  // 8 threads times 60 rounds gives 480 rows, 160 in each of the three databases.
  EXPECT_EQ(total, kThreads * kRounds);
}

TEST(Concurrency, WaitingTooLongForAConnectionFailsWithThePoolTimeout) {
  TempFolder temp;
  BridgeOptions options;
  options.maxConnections = 1;
  // Far below the busy timeout, so a waiting select gives up while the insert still holds the
  // connection.
  options.acquireTimeout = std::chrono::milliseconds(50);
  options.busyTimeout = std::chrono::milliseconds(3000);
  Bridge bridge(temp.path(), options);
  const char* name = "sqlite:busy.db";
  ASSERT_TRUE(bridge.load(name).ok);
  okValue(bridge.execute(name, "CREATE TABLE t (v)", json::array()));

  // Another connection holds the write lock, so the bridge's only connection sits in its
  // busy wait while it tries to insert.
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open((temp / "busy.db").c_str(), &other), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
  std::thread writer([&] { okValue(bridge.execute(name, "INSERT INTO t VALUES (1)", json::array())); });

  std::string seen;
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  // A select may get the connection before the writer does and succeed, so it is repeated until
  // one fails.
  while (std::chrono::steady_clock::now() < giveUp) {
    const Reply reply = bridge.select(name, "SELECT 1", json::array());
    if (!reply.ok) {
      seen = reply.text;
      break;
    }
  }
  EXPECT_EQ(seen, "pool timed out while waiting for an open connection");
  // Releases the lock so the pending insert can finish; the final count of 1 depends on it.
  sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr);
  writer.join();
  sqlite3_close(other);
  EXPECT_EQ(okValue(bridge.select(name, "SELECT count(*) AS n FROM t", json::array()))[0]["n"], 1);
}

TEST(Concurrency, CloseWakesRequestsWaitingForAConnection) {
  TempFolder temp;
  BridgeOptions options;
  options.maxConnections = 1;
  // Long enough that a request ending by its own timeout cannot pass for one woken by close.
  options.acquireTimeout = std::chrono::milliseconds(3000);
  options.busyTimeout = std::chrono::milliseconds(5000);
  Bridge bridge(temp.path(), options);
  const char* name = "sqlite:wake.db";
  ASSERT_TRUE(bridge.load(name).ok);
  okValue(bridge.execute(name, "CREATE TABLE t (v)", json::array()));

  // The writer holds the only connection in its busy wait; the reader waits for it.
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open((temp / "wake.db").c_str(), &other), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
  std::thread writer([&] { bridge.execute(name, "INSERT INTO t VALUES (1)", json::array()); });
  // Gives the writer time to take the connection before the reader asks for it.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  std::promise<Reply> readerReply;
  auto waiting = readerReply.get_future();
  std::thread reader([&] { readerReply.set_value(bridge.select(name, "SELECT 1", json::array())); });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  // A zero wait only polls: timeout means the reader has no reply yet.
  const bool wasWaiting = waiting.wait_for(std::chrono::seconds(0)) == std::future_status::timeout;

  EXPECT_TRUE(bridge.close(std::string_view(name)).ok);
  // The reader began about 200 ms before close, so its own 3000 ms limit lies well beyond this one
  // second.
  const bool woken = waiting.wait_for(std::chrono::seconds(1)) == std::future_status::ready;

  sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr);
  writer.join();
  reader.join();
  sqlite3_close(other);
  // The fatal checks wait until both threads are joined, because an early return would destroy a
  // joinable std::thread and terminate the program.
  ASSERT_TRUE(wasWaiting) << "the reader did not wait for the connection";
  ASSERT_TRUE(woken) << "close did not wake the request waiting for a connection";
  EXPECT_EQ(errorText(waiting.get()), "attempted to acquire a connection on a closed pool");
}

}  // namespace
}  // namespace haulvane::bridge::testing
