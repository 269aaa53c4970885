// Commits that arrive together are written as one group (one transaction, one sync of the log):
// every caller is answered with its own result, a failing commit fails alone, and what was
// confirmed is on disk and readable by a store opened afresh.
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <set>
#include <thread>

#include <nlohmann/json.hpp>

#include "cloudstore/document_store.h"
#include "temp_folder.h"

namespace haulvane::server::cloudstore {
namespace {

using nlohmann::json;

constexpr const char* kLedgers = "HAULVANE/c1/APP_LEDGER_MASTER";

json ledger(const std::string& name) {
  return {{"ledgerName", {{"stringValue", name}}}, {"updateOn", {{"integerValue", "1"}}}};
}

std::unique_ptr<DocumentStore> openStore(const std::filesystem::path& file) {
  auto pool = ConnectionPool::open(file);
  EXPECT_TRUE(pool) << pool.error().message;
  auto store = DocumentStore::open(*pool);
  EXPECT_TRUE(store) << store.error().message;
  return std::move(*store);
}

std::int64_t stampIn(const StoredDocument& document) {
  return std::stoll(json::parse(document.fields)["updateOn"]["integerValue"].get<std::string>());
}

TEST(GroupCommitTest, ConcurrentCommitsAreConfirmedDurableAndStampedInOrderAndAFailingOneFailsAlone) {
  haulvane::testing::TempFolder folder;
  const auto file = folder / "store.sqlite";
  auto store = openStore(file);
  {
    // A write the database refuses: any document named "refused-…".
    auto pool = ConnectionPool::open(file);
    ASSERT_TRUE(pool);
    auto connection = (*pool)->acquire();
    ASSERT_TRUE(connection);
    ASSERT_TRUE((*connection)->execute(
        "CREATE TRIGGER refuse BEFORE INSERT ON documents WHEN NEW.id LIKE 'refused-%' "
        "BEGIN SELECT RAISE(ABORT, 'refused by the test'); END;"));
  }

  constexpr int kWriters = 6;
  constexpr int kCommitsEach = 30;
  std::mutex mutex;
  std::vector<std::pair<std::int64_t, std::string>> confirmed;  // commit time, first id
  std::set<std::string> failed;
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w) {
    writers.emplace_back([&, w] {
      for (int i = 0; i < kCommitsEach; ++i) {
        const std::string id = "w" + std::to_string(w) + "-" + std::to_string(i);
        // Every fifth commit holds a good document and a refused one: it must fail whole.
        std::vector<DocumentWrite> writes{DocumentWrite::replace({kLedgers, id}, ledger(id))};
        const bool refused = i % 5 == 4;
        if (refused) writes.push_back(DocumentWrite::replace({kLedgers, "refused-" + id}, ledger(id)));
        auto committed = store->commit(writes);
        std::lock_guard lock(mutex);
        if (committed) {
          EXPECT_FALSE(refused) << id;
          confirmed.emplace_back(committed->commitTime, id);
        } else {
          EXPECT_TRUE(refused) << id << ": " << committed.error().message;
          failed.insert(id);
        }
      }
    });
  }
  for (auto& writer : writers) writer.join();
  EXPECT_EQ(failed.size(), static_cast<std::size_t>(kWriters * kCommitsEach / 5));
  EXPECT_EQ(confirmed.size(), static_cast<std::size_t>(kWriters * kCommitsEach * 4 / 5));

  // A store opened afresh on the file sees every confirmed commit and nothing of a failed one;
  // in commit order the stamps strictly increase.
  store.reset();
  auto reopened = openStore(file);
  std::sort(confirmed.begin(), confirmed.end());
  std::int64_t previous = 0;
  for (const auto& [time, id] : confirmed) {
    auto found = reopened->get({{kLedgers, id}});
    ASSERT_TRUE(found && (*found)[0]) << id << " was confirmed but is not stored";
    const std::int64_t stamp = stampIn(*(*found)[0]);
    EXPECT_GT(stamp, previous) << id << " committed at " << time;
    previous = stamp;
  }
  for (const std::string& id : failed) {
    auto found = reopened->get({{kLedgers, id}, {kLedgers, "refused-" + id}});
    ASSERT_TRUE(found);
    EXPECT_FALSE((*found)[0]) << id << " belongs to a failed commit";
    EXPECT_FALSE((*found)[1]);
  }
  EXPECT_EQ(*reopened->lastStamp(), previous);
}

}  // namespace
}  // namespace haulvane::server::cloudstore
