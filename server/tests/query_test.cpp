// The document store's query semantics on a real SQLite file: the order and selection the
// pull loop relies on, with the value shapes clients actually send.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "cloudstore/document_store.h"
#include "cloudstore/query.h"
#include "temp_folder.h"

namespace haulvane::server::cloudstore {
namespace {

using nlohmann::json;

// Two of the names in the DocumentNames test spell out this project or this database by hand to
// differ in just one of them, so they have to change along with it.
const DatabaseName kDatabase{"haulvane-local", "(default)"};
// Outside the application's root, so the store keeps `updateOn` as the client sent it and
// every value shape a client (or an older store) can leave behind takes part.
constexpr const char* kParent = "ARCHIVE/c1";
// This is kParent followed by the collection id used in the queries. The two have to stay in step:
// documents are written under kTable, while the plans look for the collection below kParent.
constexpr const char* kTable = "ARCHIVE/c1/APP_LEDGER_MASTER";

std::string nameOf(const std::string& id) {
  return documentName(kDatabase, {kTable, id});
}

// Conditions and cursors on __name__ take the full document name as a reference, not the bare id.
json reference(const std::string& id) { return {{"referenceValue", nameOf(id)}}; }
// Integers travel as text, so 9007199254740993, which a double cannot hold, arrives unrounded.
json integer(std::int64_t n) { return {{"integerValue", std::to_string(n)}}; }
json real(double n) { return {{"doubleValue", n}}; }

json fieldFilter(const char* field, const char* op, json value) {
  return {{"fieldFilter", {{"field", {{"fieldPath", field}}}, {"op", op}, {"value", value}}}};
}

json order(const char* field, const char* direction = "ASCENDING") {
  return {{"field", {{"fieldPath", field}}}, {"direction", direction}};
}

// Every test starts from the same committed documents, and run() reduces a query to the ids it
// returns, in order. The expected lists can therefore be read straight from the table in SetUp().
class QueryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto pool = ConnectionPool::open(folder_ / "store.sqlite");
    ASSERT_TRUE(pool) << pool.error().message;
    auto store = DocumentStore::open(*pool);
    ASSERT_TRUE(store) << store.error().message;
    store_ = std::move(*store);
    // updateOn as the clients send it: whole numbers as integers, others as doubles; ties;
    // documents whose updateOn is missing, text or NaN never take part.
    const std::vector<std::pair<std::string, json>> documents{
        {"d", integer(300)},   {"b", integer(300)},       {"c", real(200.5)},
        {"a", integer(100)},   {"e", real(50.0)},         {"f", {{"integerValue", "9007199254740993"}}},
        {"g", nullptr},        {"h", {{"stringValue", "400"}}}, {"i", {{"doubleValue", "NaN"}}},
        {"j", real(300.0)},
    };
    // All documents go into one commit. They are listed out of order, "d" before "b", so a result
    // in name order cannot come from the order of writing. The foreign document "z" has 150,
    // inside the range of a pull from 100, so it would show up if the collection were ignored.
    std::vector<DocumentWrite> writes;
    for (const auto& [id, updateOn] : documents) {
      json fields{{"ledgerName", {{"stringValue", id}}}};
      // A null in the table stands for a document without the field, which is the case for "g".
      if (!updateOn.is_null()) fields["updateOn"] = updateOn;
      writes.push_back(DocumentWrite::replace({kTable, id}, fields));
    }
    // A document of another collection that must never show up.
    writes.push_back(DocumentWrite::replace({"ARCHIVE/c2/APP_LEDGER_MASTER", "z"},
                                            json{{"updateOn", integer(150)}}));
    ASSERT_TRUE(store_->commit(writes));
  }

  // Plans the query and runs it. A failure is recorded and an empty list returned, because ASSERT
  // cannot be used in a function with a result; a case that expects no documents still fails when
  // planning or reading does.
  std::vector<std::string> run(const json& structuredQuery) {
    auto plan = planQuery(kDatabase, kParent, structuredQuery);
    if (!plan) {
      ADD_FAILURE() << plan.error().message;
      return {};
    }
    auto documents = store_->query(*plan);
    if (!documents) {
      ADD_FAILURE() << documents.error().message;
      return {};
    }
    std::vector<std::string> ids;
    for (const auto& document : *documents) ids.push_back(document.key.id);
    return ids;
  }

  // The query of the pull loop: everything above the watermark, by updateOn and then by name, so
  // that equal values have a fixed order. The watermark may be any JSON, which lets a test send
  // text.
  static json pullQuery(json watermark, int limit) {
    return {{"from", {{{"collectionId", "APP_LEDGER_MASTER"}}}},
            {"where", fieldFilter("updateOn", "GREATER_THAN", watermark)},
            {"orderBy", {order("updateOn"), order("__name__")}},
            {"limit", limit}};
  }

  // `testing` means haulvane::testing here, since the enclosing namespaces are searched first.
  // That is why gtest's own is written ::testing for the base class.
  testing::TempFolder folder_;
  std::unique_ptr<DocumentStore> store_;
};

TEST_F(QueryTest, PullQuerySelectsAboveTheWatermarkInOrderWithTiesByName) {
  struct Case {
    json watermark;
    int limit;
    std::vector<std::string> expected;
  };
  // From 100 the order is c at 200.5, then b, d and j, all equal to 300 and sorted by name, then
  // f; a equals the watermark and is left out. A limit of 2 stops inside the run of equal values,
  // and a limit of 0 gives nothing rather than everything. Compared as doubles, 9007199254740993
  // would round to 9007199254740992 and f would be lost from the pull above that value.
  const std::vector<Case> cases{
      {integer(100), 300, {"c", "b", "d", "j", "f"}},
      {real(100.0), 300, {"c", "b", "d", "j", "f"}},  // a double watermark equal to an integer
      {integer(0), 300, {"e", "a", "c", "b", "d", "j", "f"}},
      {integer(100), 2, {"c", "b"}},
      {real(200.5), 300, {"b", "d", "j", "f"}},
      {integer(300), 300, {"f"}},  // 300 and 300.0 are the same number
      {integer(9007199254740992), 300, {"f"}},  // integers beyond 2^53 stay exact
      {integer(9007199254740993), 300, {}},
      {integer(100), 0, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(run(pullQuery(c.watermark, c.limit)), c.expected)
        << "updateOn > " << c.watermark.dump() << " limit " << c.limit;
  }
}

TEST_F(QueryTest, TheImplicitNameOrderIsAddedWhenTheClientLeavesItOut) {
  json query = pullQuery(integer(100), 300);
  query["orderBy"] = {order("updateOn")};
  EXPECT_EQ(run(query), (std::vector<std::string>{"c", "b", "d", "j", "f"}));
  // The name order that is added follows the direction of the last ordering, so the equal values
  // come out as j, d, b and not as b, d, j.
  query["orderBy"] = {order("updateOn", "DESCENDING")};
  EXPECT_EQ(run(query), (std::vector<std::string>{"f", "j", "d", "b", "c"}));
}

TEST_F(QueryTest, ContinuesAfterAPositionInsideARunOfEqualValues) {
  json query = pullQuery(integer(0), 300);
  // Without the condition only the cursor bounds the result. Ordering by updateOn still leaves out
  // g, h and i, which have no usable number there.
  query.erase("where");
  // startAfter(300, "b") as the client sends it; startAt includes the position itself.
  query["startAt"] = {{"values", {integer(300), reference("b")}}, {"before", false}};
  EXPECT_EQ(run(query), (std::vector<std::string>{"d", "j", "f"}));
  query["startAt"]["before"] = true;
  EXPECT_EQ(run(query), (std::vector<std::string>{"b", "d", "j", "f"}));
  // endBefore / endAt close the range the same way from the other side.
  query.erase("startAt");
  // This cursor has one value for two orderings, so it stands for every document at 200.5. With
  // `before` true that whole group stays outside, and with false it is included, which adds c.
  query["endAt"] = {{"values", {real(200.5)}}, {"before", true}};
  EXPECT_EQ(run(query), (std::vector<std::string>{"e", "a"}));
  query["endAt"]["before"] = false;
  EXPECT_EQ(run(query), (std::vector<std::string>{"e", "a", "c"}));

  // The same continuation written as a filter: updateOn > W, or = W and name > last.
  json filtered = pullQuery(integer(0), 300);
  // The first branch gives f, the only value above 300. The second gives d and j, which equal 300
  // and come after b by name. Together they are the documents that the startAt cursor found.
  filtered["where"] = {
      {"compositeFilter",
       {{"op", "OR"},
        {"filters",
         {fieldFilter("updateOn", "GREATER_THAN", integer(300)),
          {{"compositeFilter",
            {{"op", "AND"},
             {"filters",
              {fieldFilter("updateOn", "EQUAL", integer(300)),
               fieldFilter("__name__", "GREATER_THAN", reference("b"))}}}}}}}}}};
  EXPECT_EQ(run(filtered), (std::vector<std::string>{"d", "j", "f"}));

  // An OR whose other branch reaches below the first one's range keeps both ranges.
  filtered["where"] = {{"compositeFilter",
                        {{"op", "OR"},
                         {"filters",
                          {fieldFilter("updateOn", "GREATER_THAN", integer(300)),
                           fieldFilter("updateOn", "LESS_THAN", integer(100))}}}}};
  // e has 50 and lies below 100, a is exactly 100 and fits neither branch. A scan narrowed to the
  // first branch's range would miss e.
  EXPECT_EQ(run(filtered), (std::vector<std::string>{"e", "f"}));
  // The same two places now ask for values above 300 and below 1000 at once. The equal values at
  // 300 fail the first condition and f fails the second, so nothing is left.
  filtered["where"]["compositeFilter"]["op"] = "AND";
  filtered["where"]["compositeFilter"]["filters"][1] = fieldFilter("updateOn", "LESS_THAN", integer(1000));
  EXPECT_EQ(run(filtered), (std::vector<std::string>{}));
}

TEST_F(QueryTest, WithoutConditionsListsTheCollectionByName) {
  // With neither condition nor ordering on updateOn, the documents where it is missing, text or
  // NaN are listed too.
  const json query{{"from", {{{"collectionId", "APP_LEDGER_MASTER"}}}}};
  EXPECT_EQ(run(query),
            (std::vector<std::string>{"a", "b", "c", "d", "e", "f", "g", "h", "i", "j"}));
}

// Planning alone has to refuse these, before the store is asked. The status tells two kinds apart:
// 501 for a well-formed query that is not supported, 400 for a request that is wrong in itself.
TEST_F(QueryTest, RefusesWhatItCannotAnswerCorrectly) {
  struct Case {
    const char* what;
    json query;
    int status;
  };
  const json from{{{"collectionId", "APP_LEDGER_MASTER"}}};
  // In the last case there is no orderBy, so the ordering is the implicit one by name alone, and a
  // cursor of two values is one too long.
  const std::vector<Case> cases{
      {"a filter on an unindexed field",
       {{"from", from}, {"where", fieldFilter("cid", "EQUAL", {{"stringValue", "c1"}})}}, 501},
      {"a text watermark", pullQuery({{"stringValue", "100"}}, 10), 501},
      {"an unsupported operator", {{"from", from}, {"where", fieldFilter("updateOn", "IN", integer(1))}}, 501},
      {"a collection group", {{"from", {{{"collectionId", "T"}, {"allDescendants", true}}}}}, 501},
      {"a negative limit", pullQuery(integer(1), -1), 400},
      {"no collection", {{"where", fieldFilter("updateOn", "GREATER_THAN", integer(1))}}, 400},
      {"a name of another collection",
       {{"from", from},
        {"where", fieldFilter("__name__", "GREATER_THAN",
                              {{"referenceValue", documentName(kDatabase, {"ARCHIVE/c2/X", "a"})}})}},
       400},
      {"a name of another project",
       {{"from", from},
        {"where", fieldFilter("__name__", "GREATER_THAN",
                              {{"referenceValue", "projects/other/databases/(default)/documents/" +
                                                      std::string(kTable) + "/a"}})}},
       400},
      {"a cursor longer than the ordering",
       {{"from", from}, {"startAt", {{"values", {reference("a"), integer(1)}}}}}, 400},
  };
  for (const Case& c : cases) {
    auto plan = planQuery(kDatabase, kParent, c.query);
    // Stops at the first query that is accepted, since a plan that succeeded has no error to read
    // the status from.
    ASSERT_FALSE(plan) << c.what;
    EXPECT_EQ(plan.error().status, c.status) << c.what << ": " << plan.error().message;
  }
}

TEST_F(QueryTest, WritesReplaceWholeDocumentsAndKeepTheirCreationTime) {
  const DocumentKey key{kTable, "a"};
  auto before = store_->get({key});
  ASSERT_TRUE(before && (*before)[0]);
  ASSERT_TRUE(store_->commit({DocumentWrite::replace(key, json{{"ledgerName", {{"stringValue", "A2"}}}})}));
  // The answer has one entry per key in the order asked, so a missing document shows as an empty
  // entry at its place and is not skipped.
  auto after = store_->get({key, {kTable, "missing"}});
  ASSERT_TRUE(after);
  ASSERT_TRUE((*after)[0]);
  EXPECT_FALSE((*after)[1]);
  // The fields are stored as JSON text and compared after parsing. The old updateOn must be gone,
  // which shows that a write replaces the document and does not merge into it.
  EXPECT_EQ(json::parse((*after)[0]->fields), (json{{"ledgerName", {{"stringValue", "A2"}}}}));
  EXPECT_EQ((*after)[0]->createMicros, (*before)[0]->createMicros);
  // Strictly later, even though the two commits follow each other at once.
  EXPECT_GT((*after)[0]->updateMicros, (*before)[0]->updateMicros);
  // The new copy has no updateOn, so it has left the pull's range.
  EXPECT_EQ(run(pullQuery(integer(0), 300)), (std::vector<std::string>{"e", "c", "b", "d", "j", "f"}));
}

TEST(DocumentNames, ParsesOnlyDocumentsOfTheRequestsDatabase) {
  const std::string root = kDatabase.documentsRoot();
  struct Case {
    std::string name;
    bool valid;
  };
  // Collections and documents alternate along a path, so an even number of segments names a
  // document: HAULVANE/c1 is one, HAULVANE/c1/T is not. Empty segments, "..", and ids in double
  // underscores are refused. The last name begins with the root's text but goes on without a
  // slash, so comparing the prefix alone would let it through.
  const std::vector<Case> cases{
      {root + "/HAULVANE/c1/T/id1", true},
      {root + "/HAULVANE/c1", true},
      {root + "/HAULVANE/c1/T", false},  // a collection
      {root + "/HAULVANE//T/id1", false},
      {root + "/HAULVANE/../T/id1", false},
      {root + "/HAULVANE/c1/T/__id__", false},
      {root, false},
      {"projects/other/databases/(default)/documents/HAULVANE/c1/T/id1", false},
      {"projects/haulvane-local/databases/other/documents/HAULVANE/c1/T/id1", false},
      {root + "x/HAULVANE/c1/T/id1", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(static_cast<bool>(parseDocumentName(kDatabase, c.name)), c.valid) << c.name;
  }
}

TEST(RestTargets, DecodesEachSegmentAndSplitsOffTheMethod) {
  // The escaped colon %3A belongs to the id "c:1", while the plain colon starts the method. The
  // escapes %20, %28 and %29 become a space and the parentheses.
  auto query = parseRestTarget("/v1/projects/p%201/databases/%28default%29/documents/HAULVANE/c%3A1:runQuery");
  ASSERT_TRUE(query) << query.error().message;
  EXPECT_EQ(query->database.project, "p 1");
  EXPECT_EQ(query->database.database, "(default)");
  EXPECT_EQ(query->parent, "HAULVANE/c:1");
  EXPECT_EQ(query->method, "runQuery");

  // In turn: no method, a parent that is a collection and not a document, another version prefix,
  // and a ".." hidden in escapes, which shows only when segments are checked after decoding.
  for (const char* bad : {"/v1/projects/p/databases/d/documents", "/v1/projects/p/databases/d/documents/HAULVANE:runQuery",
                          "/v2/projects/p/databases/d/documents:commit", "/v1/projects/p/databases/d/documents/a/%2E%2E:runQuery"}) {
    EXPECT_FALSE(parseRestTarget(bad)) << bad;
  }
}

}  // namespace
}  // namespace haulvane::server::cloudstore
