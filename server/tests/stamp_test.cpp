// The store assigns `updateOn` to the documents of the application's root itself: stamps come
// from the store's clock, grow strictly in the order the writes commit (and so become visible
// to queries), and ignore whatever value or clock the writing client had.
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "clock.h"
#include "cloudstore/document_store.h"
#include "temp_folder.h"

namespace haulvane::server::cloudstore {
namespace {

using nlohmann::json;

constexpr const char* kLedgers = "HAULVANE/c1/APP_LEDGER_MASTER";
constexpr const char* kItems = "HAULVANE/c1/LOGISTICS_CONSIGNMENT_ITEMS";
constexpr std::int64_t kDay = 24LL * 60 * 60 * 1000;

json withUpdateOn(json updateOn) {
  return {{"ledgerName", {{"stringValue", "x"}}}, {"updateOn", std::move(updateOn)}};
}

json integer(std::int64_t n) { return {{"integerValue", std::to_string(n)}}; }

class StampTest : public ::testing::Test {
 protected:
  void SetUp() override { store_ = openStore(); }

  std::unique_ptr<DocumentStore> openStore() {
    auto pool = ConnectionPool::open(folder_ / "store.sqlite");
    EXPECT_TRUE(pool) << pool.error().message;
    pool_ = *pool;
    auto store = DocumentStore::open(*pool);
    EXPECT_TRUE(store) << store.error().message;
    return std::move(*store);
  }

  // The stamp stored in the document's fields, and checked against the indexed column by a
  // query for exactly that value.
  std::int64_t stampOf(const DocumentKey& key) {
    auto found = store_->get({key});
    EXPECT_TRUE(found && (*found)[0]) << key.path();
    if (!found || !(*found)[0]) return -1;
    const json fields = json::parse((*found)[0]->fields);
    const std::int64_t stamp = std::stoll(fields["updateOn"]["integerValue"].get<std::string>());
    QueryPlan plan{key.collection, "update_on = ? AND id = ?", {Binding(stamp), Binding(key.id)}, "update_on, id"};
    auto listed = store_->query(plan);
    EXPECT_TRUE(listed && listed->size() == 1) << "the indexed updateOn differs for " << key.path();
    return stamp;
  }

  haulvane::testing::TempFolder folder_;
  std::shared_ptr<ConnectionPool> pool_;
  std::unique_ptr<DocumentStore> store_;
};

TEST_F(StampTest, TheStoreStampsEveryWriteOfTheRootAndIgnoresTheClientsValue) {
  struct Case {
    const char* id;
    json clientValue;  // what the client's clock said
  };
  const std::vector<Case> cases{
      {"day-ahead", integer(nowMillis() + kDay)},
      {"hours-behind", integer(nowMillis() - 2 * 60 * 60 * 1000)},
      {"zero", integer(0)},
      {"text", {{"stringValue", "soon"}}},
      {"missing", nullptr},
  };
  std::int64_t previous = 0;
  for (const Case& c : cases) {
    json fields = c.clientValue.is_null() ? json{{"ledgerName", {{"stringValue", "x"}}}}
                                          : withUpdateOn(c.clientValue);
    const std::int64_t before = nowMillis();
    ASSERT_TRUE(store_->commit({DocumentWrite::replace({kLedgers, c.id}, fields)}));
    const std::int64_t stamp = stampOf({kLedgers, c.id});
    EXPECT_GT(stamp, previous) << c.id;
    // The store's clock, not the client's: never a day ahead, never hours behind.
    EXPECT_GE(stamp, before) << c.id;
    EXPECT_LE(stamp, nowMillis() + 1000) << c.id;
    previous = stamp;
  }
  EXPECT_EQ(*store_->lastStamp(), previous);
}

TEST_F(StampTest, DocumentsOutsideTheRootKeepTheirOwnValue) {
  ASSERT_TRUE(store_->commit({DocumentWrite::replace({"ARCHIVE/c1/T", "a"}, withUpdateOn(integer(5)))}));
  auto found = store_->get({{"ARCHIVE/c1/T", "a"}});
  ASSERT_TRUE(found && (*found)[0]);
  EXPECT_EQ(json::parse((*found)[0]->fields)["updateOn"], integer(5));
  EXPECT_EQ(*store_->lastStamp(), 0);
}

TEST_F(StampTest, WritesOfOneCommitAndOfConcurrentCommitsGetDistinctStampsInCommitOrder) {
  // A consignment and its lines in one commit: one stamp each, in the order written, so a
  // batch limit can never cut between documents sharing a stamp.
  std::vector<DocumentWrite> shipment{DocumentWrite::replace({"HAULVANE/c1/LOGISTICS_CONSIGNMENTS", "lr"},
                                                             withUpdateOn(integer(1)))};
  for (const char* line : {"l1", "l2", "l3"}) {
    shipment.push_back(DocumentWrite::replace({kItems, line}, withUpdateOn(integer(1))));
  }
  ASSERT_TRUE(store_->commit(shipment));
  const std::int64_t consignment = stampOf({"HAULVANE/c1/LOGISTICS_CONSIGNMENTS", "lr"});
  EXPECT_EQ(stampOf({kItems, "l1"}), consignment + 1);
  EXPECT_EQ(stampOf({kItems, "l2"}), consignment + 2);
  EXPECT_EQ(stampOf({kItems, "l3"}), consignment + 3);

  // Many writers at once: ordered by the commit time each commit took inside the write lock,
  // the stamps strictly increase.
  std::mutex mutex;
  std::vector<std::pair<std::int64_t, std::string>> commits;
  std::vector<std::thread> writers;
  for (int w = 0; w < 4; ++w) {
    writers.emplace_back([&, w] {
      for (int i = 0; i < 25; ++i) {
        const std::string id = "w" + std::to_string(w) + "-" + std::to_string(i);
        auto committed = store_->commit({DocumentWrite::replace({kLedgers, id}, withUpdateOn(integer(7)))});
        ASSERT_TRUE(committed) << committed.error().message;
        std::lock_guard lock(mutex);
        commits.emplace_back(committed->commitTime, id);
      }
    });
  }
  for (auto& writer : writers) writer.join();
  std::sort(commits.begin(), commits.end());
  std::int64_t previous = consignment + 3;
  for (const auto& [time, id] : commits) {
    const std::int64_t stamp = stampOf({kLedgers, id});
    EXPECT_GT(stamp, previous) << id << " committed at " << time;
    previous = stamp;
  }
}

TEST_F(StampTest, AStoreWithOlderClientStampsStartsAboveThem) {
  // A store written before it assigned stamps: a client a day ahead left its time behind, and
  // computers that pulled it have their cursors there. The next stamp must lie above it.
  const std::int64_t dayAhead = nowMillis() + kDay;
  {
    auto connection = pool_->acquire();
    ASSERT_TRUE(connection);
    ASSERT_TRUE((*connection)->execute(
        "INSERT INTO documents (collection, id, fields, update_on, create_time, update_time) VALUES "
        "('HAULVANE/c1/APP_LEDGER_MASTER', 'old', '{}', " + std::to_string(dayAhead) + ".5, 0, 0),"
        "('OTHER/c1/T', 'far', '{}', " + std::to_string(dayAhead + kDay) + ", 0, 0);"
        "DELETE FROM store_clock;"));
  }
  store_ = openStore();
  ASSERT_TRUE(store_->commit({DocumentWrite::replace({kLedgers, "new"}, withUpdateOn(integer(0)))}));
  const std::int64_t stamp = stampOf({kLedgers, "new"});
  EXPECT_GT(static_cast<double>(stamp), static_cast<double>(dayAhead) + 0.5);
  EXPECT_LT(stamp, dayAhead + kDay) << "documents outside the root do not move the clock";
}

}  // namespace
}  // namespace haulvane::server::cloudstore
