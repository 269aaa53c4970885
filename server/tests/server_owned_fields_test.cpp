// Fields the server sets itself, on a real SQLite file. In a company's documents: `createOn`
// and `createBy` from the store's clock and the writer's token when a document is made, kept
// by every later write whatever it sends, and `updateOn` stamped on every write, the company's
// own document included. In the account service: the activity stamp takes the server's time,
// only on the caller's own account and company.
#include <gtest/gtest.h>

#include <thread>
#include <tuple>

#include <nlohmann/json.hpp>

#include "accounts/account_store.h"
#include "accounts/rest_api.h"
#include "clock.h"
#include "cloudstore/rest_api.h"
#include "temp_folder.h"

namespace haulvane::server::cloudstore {
namespace {

using nlohmann::json;

const DatabaseName kDatabase{"p", "(default)"};
const auth::Identity kAsha{"asha-id", "c1"};
const auth::Identity kRavi{"ravi-id", "c1"};
constexpr std::int64_t kYear = 365LL * 24 * 60 * 60 * 1000;

json integer(std::int64_t n) { return {{"integerValue", std::to_string(n)}}; }
json text(const std::string& value) { return {{"stringValue", value}}; }

// What a client sends: its own idea of the three fields, and a field of the record.
json claimed(std::int64_t createOn, const std::string& createBy, const std::string& name) {
  return {{"createOn", integer(createOn)}, {"createBy", text(createBy)},
          {"updateOn", integer(createOn)}, {"name", text(name)}};
}

class DocumentFieldsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto pool = ConnectionPool::open(folder_ / "store.sqlite");
    ASSERT_TRUE(pool) << pool.error().message;
    pool_ = *pool;
    auto store = DocumentStore::open(pool_);
    ASSERT_TRUE(store) << store.error().message;
    store_ = std::move(*store);
  }

  // Writes `fields` as the document at `path` (below "documents/") as `caller`.
  void write(const std::string& path, const json& fields, const auth::Identity& caller) {
    const json body{{"writes", {{{"update", {{"name", kDatabase.documentsRoot() + "/" + path}, {"fields", fields}}}}}}};
    auto answer = answerDocumentsRequest(*store_, {kDatabase, "", "commit"}, body, caller);
    ASSERT_TRUE(answer) << path << ": " << answer.error().message;
  }

  void remove(const std::string& path, const auth::Identity& caller) {
    const json body{{"writes", {{{"delete", kDatabase.documentsRoot() + "/" + path}}}}};
    auto answer = answerDocumentsRequest(*store_, {kDatabase, "", "commit"}, body, caller);
    ASSERT_TRUE(answer) << path << ": " << answer.error().message;
  }

  // The document's fields as a client reads them.
  json read(const std::string& path) {
    const json body{{"documents", {kDatabase.documentsRoot() + "/" + path}}};
    auto answer = answerDocumentsRequest(*store_, {kDatabase, "", "batchGet"}, body, kAsha);
    EXPECT_TRUE(answer) << path;
    if (!answer) return json();
    const json reply = json::parse(*answer);
    EXPECT_TRUE(reply[0].contains("found")) << path << ": " << *answer;
    return reply[0]["found"]["fields"];
  }

  static std::int64_t number(const json& value) {
    return std::stoll(value.at("integerValue").get<std::string>());
  }

  haulvane::testing::TempFolder folder_;
  std::shared_ptr<ConnectionPool> pool_;
  std::unique_ptr<DocumentStore> store_;
};

TEST_F(DocumentFieldsTest, TheStoreSetsCreationOnceAndStampsEveryWriteOfEveryCompanyDocument) {
  // A record, a record of a record's own collection, and the company's document itself.
  for (const std::string path : {"HAULVANE/c1/LOGISTICS_CONSIGNMENTS/lr1",
                                 "HAULVANE/c1/LOGISTICS_CONSIGNMENTS/lr1/LINES/l1", "HAULVANE/c1"}) {
    const std::int64_t before = nowMillis();
    // Made by Asha, claiming a year-old record of somebody else.
    write(path, claimed(before - kYear, "mallory", "first"), kAsha);
    const std::int64_t after = nowMillis();
    const json made = read(path);
    EXPECT_EQ(made["name"], text("first")) << path;
    EXPECT_EQ(made["createBy"], text(kAsha.userId)) << path;
    // Milliseconds of the store's clock, as the client keeps Date.now().
    EXPECT_GE(number(made["createOn"]), before) << path;
    EXPECT_LE(number(made["createOn"]), after) << path;
    EXPECT_GE(number(made["updateOn"]), before) << path;

    // Changed by Ravi, claiming to have made it now, and once sending nothing of them at all.
    const std::vector<json> changes{claimed(after + kYear, kRavi.userId, "second"),
                                    json{{"name", text("third")}}};
    std::int64_t previousStamp = number(made["updateOn"]);
    for (const json& change : changes) {
      write(path, change, kRavi);
      const json changed = read(path);
      EXPECT_EQ(changed["name"], change["name"]) << path;
      EXPECT_EQ(changed["createBy"], made["createBy"]) << path;
      EXPECT_EQ(changed["createOn"], made["createOn"]) << path;
      EXPECT_GT(number(changed["updateOn"]), previousStamp) << path;
      EXPECT_LE(number(changed["updateOn"]), nowMillis() + 1000) << path;
      previousStamp = number(changed["updateOn"]);
    }
  }
}

TEST_F(DocumentFieldsTest, ARecordMadeAgainAfterItsDeletionIsANewRecord) {
  const std::string path = "HAULVANE/c1/APP_LEDGER_MASTER/cash";
  write(path, claimed(5, "x", "Cash"), kAsha);
  const json first = read(path);
  remove(path, kAsha);
  // The store's millisecond clock moves on before the second creation.
  const std::int64_t deleted = nowMillis();
  while (nowMillis() == deleted) std::this_thread::yield();
  write(path, claimed(5, "x", "Cash"), kRavi);
  const json second = read(path);
  EXPECT_EQ(second["createBy"], text(kRavi.userId));
  EXPECT_GT(number(second["createOn"]), number(first["createOn"]));
}

TEST_F(DocumentFieldsTest, OneCommitThatMakesAndChangesADocumentKeepsItsCreation) {
  const std::string name = kDatabase.documentsRoot() + "/HAULVANE/c1/T/d";
  const json body{{"writes", {{{"update", {{"name", name}, {"fields", claimed(1, "a", "made")}}}},
                              {{"update", {{"name", name}, {"fields", claimed(2, "b", "changed")}}}}}}};
  ASSERT_TRUE(answerDocumentsRequest(*store_, {kDatabase, "", "commit"}, body, kAsha));
  const json fields = read("HAULVANE/c1/T/d");
  EXPECT_EQ(fields["name"], text("changed"));
  EXPECT_EQ(fields["createBy"], text(kAsha.userId));
  EXPECT_GT(number(fields["createOn"]), 1000);
}

TEST_F(DocumentFieldsTest, ADocumentFromBeforeTheStoreKeptCreationGetsTheStoresRecordOfIt) {
  // Written by an older store, as the client sent it but without the two fields: its
  // creation time is the store's own column; a creator it never named stays unnamed.
  const std::int64_t madeMicros = (nowMillis() - kYear) * 1000;
  {
    auto connection = pool_->acquire();
    ASSERT_TRUE(connection);
    ASSERT_TRUE((*connection)->execute(
        "INSERT INTO documents (collection, id, fields, update_on, create_time, update_time) VALUES "
        "('HAULVANE/c1/T', 'old', '{\"name\":{\"stringValue\":\"old\"}}', 1, " + std::to_string(madeMicros) +
        ", " + std::to_string(madeMicros) + ")"));
  }
  write("HAULVANE/c1/T/old", claimed(7, "mallory", "changed"), kAsha);
  const json fields = read("HAULVANE/c1/T/old");
  EXPECT_EQ(fields["name"], text("changed"));
  EXPECT_EQ(number(fields["createOn"]), madeMicros / 1000);
  EXPECT_FALSE(fields.contains("createBy")) << fields.dump();
}

TEST_F(DocumentFieldsTest, DocumentsOutsideTheCompaniesKeepWhatTheClientSent) {
  const json fields = claimed(5, "someone", "archived");
  ASSERT_TRUE(store_->commit({DocumentWrite::replace({"ARCHIVE/c1/T", "a"}, fields)}, "asha-id"));
  auto found = store_->get({{"ARCHIVE/c1/T", "a"}});
  ASSERT_TRUE(found && (*found)[0]);
  EXPECT_EQ(json::parse((*found)[0]->fields), fields);
}

}  // namespace
}  // namespace haulvane::server::cloudstore

namespace haulvane::server::accounts {
namespace {

using nlohmann::json;

class ActivityStampTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto pool = ConnectionPool::open(folder_ / "accounts.sqlite");
    ASSERT_TRUE(pool) << pool.error().message;
    auto store = AccountStore::open(*pool);
    ASSERT_TRUE(store) << store.error().message;
    store_ = std::move(*store);
    for (const char* id : {"c1", "c2"}) {
      CompanyInput company;
      company.id = id;
      company.name = id;
      ASSERT_TRUE(store_->addCompany(company));
    }
    for (const auto& [company, phone, id] : {std::tuple{"c1", "9000000001", &asha_},
                                             std::tuple{"c1", "9000000002", &ravi_},
                                             std::tuple{"c2", "9000000003", &kiran_}}) {
      auto added = store_->addUser({company, phone, "P", "p"}, "Pass-Word-42");
      ASSERT_TRUE(added) << added.error().message;
      *id = *added;
    }
  }

  ServiceReply stamp(const auth::Identity& caller, const char* table, const std::string& id,
                     const json& columns) {
    return answerUpdate(*store_, caller, {{"tableName", table}, {"columns", columns}, {"params", {{"id", id}}}});
  }

  // The row as the administrator lists it (users), or as its company reads it (companies).
  json user(const std::string& id) {
    auto users = store_->listUsers();
    EXPECT_TRUE(users);
    if (!users) return json();
    for (const json& row : *users) {
      if (row["id"] == id) return row;
    }
    return json();
  }
  json company(const std::string& id) {
    auto found = store_->readCompanyRows("CRM_COMPANY", json::object(), id);
    EXPECT_TRUE(found && found->rows.size() == 1);
    return found && !found->rows.empty() ? found->rows[0] : json();
  }

  haulvane::testing::TempFolder folder_;
  std::unique_ptr<AccountStore> store_;
  std::string asha_, ravi_, kiran_;
};

TEST_F(ActivityStampTest, TheStampIsTheServersTimeWhateverTheClientSends) {
  const auth::Identity asha{asha_, "c1"};
  for (const std::int64_t sent : {std::int64_t{0}, std::int64_t{-5}, std::int64_t{9'000'000'000'000'000},
                                  nowMillis() - 3'600'000}) {
    const std::int64_t before = nowMillis();
    const json columns{{"lastActive", sent}, {"updateOn", sent}};
    ASSERT_EQ(stamp(asha, "CRM_SOFT_USER", asha_, columns).body["SUCCESS"], 1) << sent;
    ASSERT_EQ(stamp(asha, "CRM_COMPANY", "c1", columns).body["SUCCESS"], 1) << sent;
    const std::int64_t after = nowMillis();
    for (const json& row : {user(asha_), company("c1")}) {
      EXPECT_GE(row["lastActive"], before) << sent << " " << row.dump();
      EXPECT_LE(row["lastActive"], after) << sent << " " << row.dump();
      EXPECT_EQ(row["updateOn"], row["lastActive"]) << sent;
    }
  }
  // Only the columns named are stamped.
  const json companyBefore = company("c1");
  const std::int64_t moved = nowMillis();
  while (nowMillis() == moved) std::this_thread::yield();
  ASSERT_EQ(stamp(asha, "CRM_COMPANY", "c1", {{"updateOn", 1}}).status, 200);
  EXPECT_EQ(company("c1")["lastActive"], companyBefore["lastActive"]);
  EXPECT_GT(company("c1")["updateOn"], companyBefore["updateOn"]);
}

TEST_F(ActivityStampTest, NobodyStampsAnotherAccountOrAnotherCompany) {
  const auth::Identity asha{asha_, "c1"};
  const json columns{{"lastActive", 1}, {"updateOn", 1}};
  const std::vector<std::tuple<const char*, const char*, std::string>> refused{
      {"a colleague's account", "CRM_SOFT_USER", ravi_},
      {"another company's account", "CRM_SOFT_USER", kiran_},
      {"another company", "CRM_COMPANY", "c2"},
      {"the company by the user's id", "CRM_COMPANY", asha_},
      {"the account by the company's id", "CRM_SOFT_USER", "c1"},
  };
  for (const auto& [what, table, id] : refused) {
    const ServiceReply reply = stamp(asha, table, id, columns);
    EXPECT_EQ(reply.status, 403) << what;
  }
  EXPECT_EQ(user(ravi_)["lastActive"], 0);
  EXPECT_EQ(user(kiran_)["lastActive"], 0);
  EXPECT_EQ(company("c2")["lastActive"], 0);
}

}  // namespace
}  // namespace haulvane::server::accounts
