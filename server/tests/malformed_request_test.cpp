// Requests of the wrong shape, on a real SQLite file: every one is refused with a 4xx and a
// short message (never an internal error), writes nothing, and leaves the store answering.
// Statements that reach SQLite's own limits are the request's fault as well.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <nlohmann/json.hpp>

#include "accounts/account_store.h"
#include "accounts/rest_api.h"
#include "cloudstore/rest_api.h"
#include "temp_folder.h"

namespace haulvane::server::cloudstore {
namespace {

using nlohmann::json;

// Every document name in these tests is built under this project and database, and each request
// target names the same pair.
const DatabaseName kDatabase{"haulvane-local", "(default)"};
// Derived from kDatabase, so it has to stay below it: constants of one source file are initialised
// in the order they are written.
const std::string kRoot = kDatabase.documentsRoot();
// The parent path of the queries, relative to the documents root. documentName() puts its
// documents under the same company, so a listing of T from here covers them.
constexpr const char* kCompany = "HAULVANE/c1";
// The caller's second member is the company in kCompany, so a query in the tables below runs
// within the caller's own company and the malformed part is what is left to refuse.
const auth::Identity kCaller{"u1", "c1"};

// What came of one request. The defaults mean success: ask() returns an untouched Outcome when the
// store answered, and fills in both members on a refusal.
struct Outcome {
  int status = 200;
  std::string message;
};

std::string documentName(const std::string& id) { return kRoot + "/HAULVANE/c1/T/" + id; }

// One write of a commit. `fields` is plain JSON and not checked here, so a case can pass a list or
// a bare number where an object of typed values belongs.
json update(const std::string& id, json fields = json::object()) {
  return {{"update", {{"name", documentName(id)}, {"fields", std::move(fields)}}}};
}

// One entry of orderBy. The direction is free text, which lets a case send a very long one.
json order(const char* field, const char* direction = "ASCENDING") {
  return {{"field", {{"fieldPath", field}}}, {"direction", direction}};
}

// All three parts are JSON rather than text, so a case can spoil one of them, such as 5 for the
// field or a list for the operator, and keep the other two well formed.
json fieldFilter(json field, json op, json value) {
  return {{"fieldFilter", {{"field", std::move(field)}, {"op", std::move(op)}, {"value", std::move(value)}}}};
}

// With no arguments this is the valid condition updateOn > 1, the building block of conditions()
// and nested().
json onUpdateOn(const char* op = "GREATER_THAN", json value = {{"integerValue", "1"}}) {
  return fieldFilter({{"fieldPath", "updateOn"}}, op, std::move(value));
}

// A structured query on collection T with `extra` members.
json query(json extra = json::object()) {
  // The number of braces decides the JSON type: a list of pairs that each begin with text becomes
  // an object, and one more pair of braces around it makes a list. So `from` is a list holding one
  // object here, while the case "an object as from" below has one pair fewer.
  json structured{{"from", {{{"collectionId", "T"}}}}};
  // A member of `extra` replaces one of the same name, and the others are added beside `from`.
  structured.update(extra);
  return {{"structuredQuery", structured}};
}

// Entries alternate between updateOn and the document name and repeat from the third on. Each is
// well formed by itself, so with orderings(101) only the number of entries is out of bounds.
json orderings(std::size_t count) {
  json list = json::array();
  for (std::size_t i = 0; i < count; ++i) list.push_back(order(i % 2 == 0 ? "updateOn" : "__name__"));
  return list;
}

// The values count up from "0", written as text because that is how integer values travel.
// cursorOf(101) holds "0" to "100".
json cursorOf(std::size_t count) {
  json values = json::array();
  for (std::size_t i = 0; i < count; ++i) values.push_back({{"integerValue", std::to_string(i)}});
  return {{"values", values}};
}

// `count` conditions on updateOn, all joined by AND.
json conditions(std::size_t count) {
  // The conditions are identical on purpose: what is tested is how many there are, not what they
  // select.
  json filters = json::array();
  for (std::size_t i = 0; i < count; ++i) filters.push_back(onUpdateOn());
  return {{"compositeFilter", {{"op", "AND"}, {"filters", filters}}}};
}

// A condition inside `depth` composite filters, each with one more condition beside it when
// `pairs` (so that every level is an OR of the SQL, not only a pair of brackets).
json nested(int depth, bool pairs = false) {
  // The filter grows from the inside out. Without `pairs` there is a single condition at any
  // depth, so nested(120) can be refused for its nesting but not for its number of conditions.
  // With `pairs` each level adds one more, so nested(15, true) holds 16 conditions.
  json filter = onUpdateOn();
  for (int i = 0; i < depth; ++i) {
    // json::array yields a list even for one element, where plain braces around a single JSON
    // value may be taken as a copy of it.
    json filters = pairs ? json::array({filter, onUpdateOn()}) : json::array({filter});
    filter = {{"compositeFilter", {{"op", "OR"}, {"filters", filters}}}};
  }
  return filter;
}

// Each test gets its own folder and its own store with default limits. The requests go through
// ask(), which turns every ending into a status and a message, and expectUntouched() then looks at
// what the store holds.
class MalformedRequestTest : public ::testing::Test {
 protected:
  void SetUp() override { store_ = openStore(folder_ / "store.sqlite"); }

  // The limits belong to the pool's connections, so a test that needs other limits opens another
  // store on another file. The checks are EXPECT because gtest's ASSERT can only be used in
  // functions returning void.
  std::unique_ptr<DocumentStore> openStore(const std::filesystem::path& file, SqliteLimits limits = {}) {
    auto pool = ConnectionPool::open(file, std::move(limits));
    EXPECT_TRUE(pool) << pool.error().message;
    auto store = DocumentStore::open(*pool);
    EXPECT_TRUE(store) << store.error().message;
    return std::move(*store);
  }

  // Takes the store as an argument, so the same path serves the fixture's store and those opened
  // with low limits. The body of a successful answer is dropped, as the callers look only at
  // status and message.
  static Outcome ask(DocumentStore& store, const std::string& method, const json& body) {
    // The two query methods run below a parent, here the company. The other methods get an empty
    // parent, since commit and batchGet carry full document names in the body.
    const RestTarget target{kDatabase, method == "runQuery" || method == "runAggregationQuery" ? kCompany : "",
                            method};
    // An exception becomes status 500, which fails the check of that one case and shows its text.
    // Left uncaught, it would end the whole test and the remaining cases would not run.
    try {
      auto answer = answerDocumentsRequest(store, target, body, kCaller);
      if (answer) return {};
      return {answer.error().status, answer.error().message};
    } catch (const std::exception& error) {
      // What the HTTP layer would answer as an internal error.
      return {500, std::string("exception: ") + error.what()};
    }
  }

  // Whether the store still holds nothing but what the test wrote itself, and still answers.
  void expectUntouched(DocumentStore& store) {
    // The query has no condition and no limit, so what a document's fields hold cannot keep it out
    // of the listing.
    auto listed = answerDocumentsRequest(store, {kDatabase, kCompany, "runQuery"}, query(), kCaller);
    // ASSERT leaves this helper before *listed is read. The calling test goes on.
    ASSERT_TRUE(listed) << listed.error().message;
    EXPECT_EQ(json::parse(*listed).size(), 1u) << *listed;  // only the read time: no documents
  }

  // Declared before store_, because members are destroyed in reverse order: the store goes first,
  // while the folder object still exists.
  haulvane::testing::TempFolder folder_;
  std::unique_ptr<DocumentStore> store_;
};

// One request; `what` names the case in the failure output, since the body alone would be hard to
// recognise.
struct Case {
  const char* what;
  const char* method;
  json body;
};

// All cases run against one store, one after the other, so a single look at the end shows whether
// some refused commit left a document behind.
TEST_F(MalformedRequestTest, EveryMemberOfTheWrongTypeIsRefusedAsTheClientsMistake) {
  // Each request is spoiled in one respect and otherwise well formed, so that an earlier check
  // does not refuse it for another reason. The cursors of 101 values come with 100 orderings, one
  // fewer than the number refused. The limit 18446744073709551615 is the largest unsigned 64-bit
  // number and does not fit a signed one. In the commit of "a" and "b" the first write is valid,
  // so refusing the second must also undo or prevent the first.
  const std::vector<Case> cases{
      // Queries: the members of filters, orderings and cursors.
      {"a number as the field reference", "runQuery", query({{"where", fieldFilter(5, "EQUAL", {{"integerValue", "1"}})}})},
      {"a number as the field path", "runQuery", query({{"where", fieldFilter({{"fieldPath", 5}}, "EQUAL", {{"integerValue", "1"}})}})},
      {"a list as the operator", "runQuery",
       query({{"where", fieldFilter({{"fieldPath", "updateOn"}}, json::array({"EQUAL"}), {{"integerValue", "1"}})}})},
      {"a number as the operator", "runQuery", query({{"where", fieldFilter({{"fieldPath", "updateOn"}}, 3, {{"integerValue", "1"}})}})},
      {"a number as the value", "runQuery", query({{"where", onUpdateOn("EQUAL", 5)}})},
      {"text as the value", "runQuery", query({{"where", onUpdateOn("EQUAL", "5")}})},
      {"a list as the value", "runQuery", query({{"where", onUpdateOn("EQUAL", json::array({1}))}})},
      {"a value naming two types", "runQuery", query({{"where", onUpdateOn("EQUAL", {{"integerValue", "1"}, {"doubleValue", 1}})}})},
      {"a malformed integer value", "runQuery", query({{"where", onUpdateOn("EQUAL", {{"integerValue", "12abc"}})}})},
      {"no value", "runQuery",
       query({{"where", {{"fieldFilter", {{"field", {{"fieldPath", "updateOn"}}}, {"op", "EQUAL"}}}}}})},
      {"text as the field filter", "runQuery", query({{"where", {{"fieldFilter", "updateOn > 1"}}}})},
      {"a number as the composite filter", "runQuery", query({{"where", {{"compositeFilter", 1}}}})},
      {"a list as the composite operator", "runQuery",
       query({{"where", {{"compositeFilter", {{"op", {"AND"}}, {"filters", {onUpdateOn()}}}}}}})},
      {"an object as the composite's filters", "runQuery",
       query({{"where", {{"compositeFilter", {{"op", "AND"}, {"filters", onUpdateOn()}}}}}})},
      {"a list as the filter", "runQuery", query({{"where", json::array({onUpdateOn()})}})},
      {"text as the limit", "runQuery", query({{"limit", "10"}})},
      {"text in the wrapped limit", "runQuery", query({{"limit", {{"value", "10"}}}})},
      {"a fraction as the limit", "runQuery", query({{"limit", 1.5}})},
      {"a negative limit", "runQuery", query({{"limit", -1}})},
      {"a limit beyond 64 bits", "runQuery", query({{"limit", 18446744073709551615ULL}})},
      {"text as the offset", "runQuery", query({{"offset", "2"}})},
      {"a list as the offset", "runQuery", query({{"offset", json::array({2})}})},
      {"an object as orderBy", "runQuery", query({{"orderBy", order("updateOn")}})},
      {"text as an ordering", "runQuery", query({{"orderBy", {"updateOn"}}})},
      {"text as an ordering's field", "runQuery", query({{"orderBy", {{{"field", "updateOn"}}}}})},
      {"a number as the direction", "runQuery", query({{"orderBy", {{{"field", {{"fieldPath", "updateOn"}}}, {"direction", 1}}}}})},
      {"101 orderings", "runQuery", query({{"orderBy", orderings(101)}})},
      {"101 start values", "runQuery", query({{"orderBy", orderings(100)}, {"startAt", cursorOf(101)}})},
      {"101 end values", "runQuery", query({{"orderBy", orderings(100)}, {"endAt", cursorOf(101)}})},
      {"a list as the cursor", "runQuery", query({{"orderBy", orderings(1)}, {"startAt", json::array({1})}})},
      {"an object as the cursor's values", "runQuery", query({{"orderBy", orderings(1)}, {"startAt", {{"values", {{"integerValue", "1"}}}}}})},
      {"text as before", "runQuery", query({{"orderBy", orderings(1)}, {"startAt", {{"values", {{{"integerValue", "1"}}}}, {"before", "yes"}}}})},
      {"a number as a cursor value", "runQuery", query({{"orderBy", orderings(1)}, {"startAt", {{"values", {1}}}}})},
      {"101 conditions", "runQuery", query({{"where", conditions(101)}})},
      {"filters nested past the conditions' limit", "runQuery", query({{"where", nested(120)}})},
      {"text as the structured query", "runQuery", {{"structuredQuery", "SELECT *"}}},
      {"an object as from", "runQuery", {{"structuredQuery", {{"from", {{"collectionId", "T"}}}}}}},
      {"a number as the collection id", "runQuery", {{"structuredQuery", {{"from", {{{"collectionId", 7}}}}}}}},
      {"text as allDescendants", "runQuery", {{"structuredQuery", {{"from", {{{"collectionId", "T"}, {"allDescendants", "no"}}}}}}}},
      {"a number as the aggregation query", "runAggregationQuery", {{"structuredAggregationQuery", 1}}},
      {"an object as the aggregations", "runAggregationQuery",
       {{"structuredAggregationQuery", {{"structuredQuery", query()["structuredQuery"]}, {"aggregations", {{"count", json::object()}}}}}}},
      {"text as an aggregation", "runAggregationQuery",
       {{"structuredAggregationQuery", {{"structuredQuery", query()["structuredQuery"]}, {"aggregations", {"count"}}}}}},
      {"a query of the wrong type to count", "runAggregationQuery",
       {{"structuredAggregationQuery", {{"structuredQuery", query({{"limit", "3"}})["structuredQuery"]},
                                        {"aggregations", {{{"count", json::object()}, {"alias", "n"}}}}}}}},
      // Commits.
      {"a list as the body", "commit", json::array({update("a")})},
      {"an object as the writes", "commit", {{"writes", update("a")}}},
      {"a number as a write", "commit", {{"writes", {1}}}},
      {"a list as the written document", "commit", {{"writes", {{{"update", json::array()}}}}}},
      {"a number as the document name", "commit", {{"writes", {{{"update", {{"name", 12}, {"fields", json::object()}}}}}}}},
      {"a number as the deleted name", "commit", {{"writes", {{{"delete", 12}}}}}},
      {"a list as the fields", "commit", {{"writes", {update("a", json::array())}}}},
      {"text as a field's value", "commit", {{"writes", {update("a", {{"ledgerName", "Cash"}})}}}},
      {"a value naming no type", "commit", {{"writes", {update("a", {{"ledgerName", json::object()}})}}}},
      {"a list as a map's fields", "commit",
       {{"writes", {update("a", {{"m", {{"mapValue", {{"fields", json::array()}}}}}})}}}},
      {"a number as an array's values", "commit",
       {{"writes", {update("a", {{"l", {{"arrayValue", {{"values", 3}}}}}})}}}},
      {"a good write followed by a bad one", "commit", {{"writes", {update("a"), update("b", {{"x", 1}})}}}},
      {"501 writes", "commit", {{"writes", json(std::vector<json>(501, update("a")))}}},
      // Reads by name.
      {"text as the documents", "batchGet", {{"documents", documentName("a")}}},
      {"a number among the documents", "batchGet", {{"documents", {documentName("a"), 5}}}},
      {"an object among the documents", "batchGet", {{"documents", {{{"name", documentName("a")}}}}}},
      {"a collection as a document", "batchGet", {{"documents", {kRoot + "/HAULVANE/c1/T"}}}},
  };
  // The checks are EXPECT, so one failing case does not hide the ones after it.
  for (const Case& c : cases) {
    const Outcome outcome = ask(*store_, c.method, c.body);
    EXPECT_GE(outcome.status, 400) << c.what;
    // The upper bound shuts out 501 as well as the 500 that ask() makes of an exception. Planning
    // answers 501 for a well-formed query it does not support, so a wrong type has to be
    // recognised as such first.
    EXPECT_LT(outcome.status, 500) << c.what << ": " << outcome.message;
    EXPECT_FALSE(outcome.message.empty()) << c.what;
  }
  // Has to follow the loop, as it judges what all the commits above left behind together.
  expectUntouched(*store_);
}

// The longest run of `filler` in `text`.
std::size_t longestRun(const std::string& text, char filler) {
  // Any other character sets the run back to 0. For "xxaxxx" the run goes 1, 2, 0, 1, 2, 3 and the
  // result is 3; an empty text gives 0.
  std::size_t longest = 0, run = 0;
  for (const char c : text) {
    run = c == filler ? run + 1 : 0;
    longest = std::max(longest, run);
  }
  return longest;
}

// Messages may quote the request to help the client, but a request of any size must not come back
// in full. The long text is placed in turn where a message might quote it: operators, field paths,
// a direction, type names, document names and the method.
TEST_F(MalformedRequestTest, AMessageRepeatsAtMostAShortPieceOfTheRequest) {
  const std::string longText(10'000, 'x');
  const json one = {{"integerValue", "1"}};
  // The last entry uses the long text as the method itself. It is not one of the two query
  // methods, so ask() sends it with an empty parent.
  const std::vector<std::pair<std::string, json>> cases{
      {"runQuery", query({{"where", fieldFilter({{"fieldPath", "updateOn"}}, longText, one)}})},
      {"runQuery", query({{"where", fieldFilter({{"fieldPath", longText}}, "EQUAL", one)}})},
      {"runQuery", query({{"where", {{"compositeFilter", {{"op", longText}, {"filters", {onUpdateOn()}}}}}}})},
      {"runQuery", query({{"orderBy", {order("updateOn", longText.c_str())}}})},
      {"runQuery", {{"structuredQuery", {{"from", {{{"collectionId", longText}}}}}}}},
      {"runQuery", query({{"where", onUpdateOn("EQUAL", {{longText, "1"}})}})},
      {"commit", {{"writes", {update("a", {{longText, {{longText, 1}}}})}}}},
      {"commit", {{"writes", {{{"update", {{"name", kRoot + "/" + longText}, {"fields", json::object()}}}}}}}},
      {"commit", {{"writes", {{{"update", {{"name", "projects/" + longText}, {"fields", json::object()}}}}}}}},
      {"batchGet", {{"documents", {kRoot + "/HAULVANE/c2/" + longText + "/d"}}}},
      {"batchGet", {{"documents", {kRoot + "/HAULVANE/c1/T/__" + longText + "__"}}}},
      {longText, json::object()},
  };
  for (const auto& [method, body] : cases) {
    const Outcome outcome = ask(*store_, method, body);
    EXPECT_GE(outcome.status, 400) << body.dump().substr(0, 120);
    // A message can quote more than one piece. The longest run bounds a single piece at 200
    // characters, and the total size below bounds all of them together with the wording.
    EXPECT_LE(longestRun(outcome.message, 'x'), 200u) << outcome.message.substr(0, 300);
    EXPECT_LT(outcome.message.size(), 500u) << outcome.message.substr(0, 300);
  }
  // A cut never splits a character: the message stays valid UTF-8.
  std::string hindi;
  // Each round adds one character of three bytes, 3000 bytes in all, so the text is far longer
  // than a message may be and has to be cut.
  for (int i = 0; i < 1000; ++i) hindi += "\xE0\xA4\x95";  // U+0915
  // The one-byte "z" shifts the character borders to bytes 1, 4, 7 and so on. A cut of this text
  // after 99 bytes would fall between two characters without the "z", but falls inside one with
  // it.
  const Outcome outcome = ask(*store_, "runQuery", query({{"orderBy", {order("updateOn", ("z" + hindi).c_str())}}}));
  // Without a refusal the message would be empty and the next check would pass without showing
  // anything.
  ASSERT_EQ(outcome.status, 400);
  // dump() throws on text that is not valid UTF-8, which makes it the test for a split character.
  EXPECT_NO_THROW((void)json(outcome.message).dump()) << "the message was cut inside a character";
}

TEST_F(MalformedRequestTest, SqlitesOwnLimitsRefuseTheRequestNotTheServer) {
  // The store on databases whose limits are low enough for small requests to reach them:
  // whatever limit a statement made from a request meets, the request is refused with 400.
  struct LimitCase {
    const char* what;
    // Pairs of an SQLite limit and the value it is lowered to, applied to this case's store only.
    SqliteLimits limits;
    const char* method;
    json body;
  };
  // Ten segments, so the path names a document and not a collection. No segment is longer than
  // 1400 characters, but together they make 4225, more than the 4000 allowed in the case that uses
  // it.
  const std::string deepPath = "/HAULVANE/c1/T/" + std::string(1400, 'a') + "/S/" + std::string(1400, 'b') +
                               "/U/" + std::string(1400, 'c') + "/V/d";
  // `mixed` and `positions` are filled in step, eight entries each, and the cursor needs a value
  // for every ordering in the same sequence.
  json mixed = json::array();
  json positions = json::array();
  for (int i = 0; i < 8; ++i) {
    // Directions change from one entry to the next, so no single row comparison can express the
    // position: some entries have to be compared upwards and others downwards.
    mixed.push_back(i % 2 == 0 ? order("updateOn") : order("__name__", "DESCENDING"));
    // The value has the type its ordering calls for, a number for updateOn and a document
    // reference for the name, so the cursor itself is well formed.
    positions.push_back(i % 2 == 0 ? json{{"integerValue", "1"}} : json{{"referenceValue", documentName("a")}});
  }
  // Each request is valid and passes only the limit beside it: 12 conditions against 10 variables,
  // 16 nested conditions against a depth of 10, 20 orderings against 12, a text of 5000 characters
  // against 4000. The counts stay below those refused in the first test, such as 101 conditions,
  // so it is SQLite that has to object.
  const std::vector<LimitCase> cases{
      {"too many variables", {{SQLITE_LIMIT_VARIABLE_NUMBER, 10}}, "runQuery", query({{"where", conditions(12)}})},
      {"a cursor across mixed directions", {{SQLITE_LIMIT_VARIABLE_NUMBER, 10}}, "runQuery",
       query({{"orderBy", mixed}, {"startAt", {{"values", positions}}}})},
      {"an expression too deep", {{SQLITE_LIMIT_EXPR_DEPTH, 10}}, "runQuery", query({{"where", nested(15, true)}})},
      {"too many terms in the ordering", {{SQLITE_LIMIT_COLUMN, 12}}, "runQuery", query({{"orderBy", orderings(20)}})},
      {"a statement too long", {{SQLITE_LIMIT_SQL_LENGTH, 1000}}, "runQuery", query({{"where", conditions(80)}})},
      {"a document too long", {{SQLITE_LIMIT_LENGTH, 4000}}, "commit",
       {{"writes", {update("long", {{"note", {{"stringValue", std::string(5000, 'n')}}}})}}}},
      {"a name too long to look up", {{SQLITE_LIMIT_LENGTH, 4000}}, "batchGet", {{"documents", {kRoot + deepPath}}}},
  };
  // Numbers the files, so each case starts on an empty database of its own and no documents carry
  // over.
  int index = 0;
  for (const LimitCase& c : cases) {
    auto limited = openStore(folder_ / ("limited-" + std::to_string(index++) + ".sqlite"), c.limits);
    const Outcome outcome = ask(*limited, c.method, c.body);
    EXPECT_EQ(outcome.status, 400) << c.what << ": " << outcome.message;
    // Has to come before the commit below, which succeeds and leaves the document "short" in this
    // store.
    expectUntouched(*limited);
    // Within the limits the same store answers as ever.
    EXPECT_EQ(ask(*limited, "commit", {{"writes", {update("short", {{"note", {{"stringValue", "n"}}}})}}}).status, 200)
        << c.what;
    // The low limits still apply here. Two conditions fit within them, which shows that the
    // refused statement left the connection usable.
    EXPECT_EQ(ask(*limited, "runQuery", query({{"where", conditions(2)}})).status, 200) << c.what;
  }
}

}  // namespace
}  // namespace haulvane::server::cloudstore

namespace haulvane::server::accounts {
namespace {

using nlohmann::json;

// The account requests are held to the same rule. One store with one company and one user serves
// all cases, and the only lowered limit is the length of a value.
TEST(MalformedAccountRequest, WrongTypesAndSqlitesLimitsAreTheClientsMistake) {
  haulvane::testing::TempFolder folder;
  auto pool = ConnectionPool::open(folder / "accounts.sqlite", {{SQLITE_LIMIT_LENGTH, 4000}});
  ASSERT_TRUE(pool) << pool.error().message;
  auto store = AccountStore::open(*pool);
  ASSERT_TRUE(store) << store.error().message;
  CompanyInput company;
  company.id = "c1";
  company.name = "C";
  ASSERT_TRUE((*store)->addCompany(company));
  // The returned id is used in the requests below, so that a case which spoils another member
  // still names a user that exists.
  auto user = (*store)->addUser({"c1", "9000000001", "U", "u"}, "Pass-Word-42");
  ASSERT_TRUE(user);
  // The key bytes are arbitrary: answerGetRows needs a token service, but none of the checks looks
  // at a token.
  const auth::TokenService tokens(auth::SigningKey{1, 2, 3});
  const auth::Identity caller{*user, "c1"};
  // Made of digits only, so as a phone number it is wrong in its length alone: 5000 characters
  // where the database takes 4000.
  const std::string longText(5000, '7');

  // Reads of the user table. Some cases give a member the wrong type, and the last two send
  // well-typed text that only the database's length limit turns away.
  const std::vector<std::pair<const char*, json>> reads{
      {"a list as the phone number", {{"tableName", "CRM_SOFT_USER"}, {"params", {{"phoneNo", {"9000000001"}}}}}},
      {"a number as the id to check", {{"tableName", "CRM_SOFT_USER"}, {"params", {{"id", 5}, {"password", "x"}}}}},
      {"a list as the password", {{"tableName", "CRM_SOFT_USER"}, {"params", {{"id", *user}, {"password", {"x"}}}}}},
      {"a number as the table", {{"tableName", 5}, {"params", json::object()}}},
      {"a list as the params", {{"tableName", "CRM_SOFT_USER"}, {"params", json::array()}}},
      {"an object as a column's value", {{"tableName", "CRM_SOFT_USER"}, {"params", {{"userName", {{"$ne", ""}}}}}}},
      {"a phone number too long for the database", {{"tableName", "CRM_SOFT_USER"}, {"params", {{"phoneNo", longText}}}}},
      {"a column value too long for the database", {{"tableName", "CRM_SOFT_USER"}, {"params", {{"userName", longText}}}}},
  };
  for (const auto& [what, request] : reads) {
    const ServiceReply reply = answerGetRows(**store, tokens, request, {"10.0.0.1", caller});
    EXPECT_GE(reply.status, 400) << what;
    EXPECT_LT(reply.status, 500) << what << ": " << reply.body.dump();
    // A refused read has to say so in the body as well as in the status.
    EXPECT_EQ(reply.body["SUCCESS"], 0) << what;
  }
  // A stamp of 1 is used wherever the stamp is not the subject, so that the table, the id or the
  // params is the one thing wrong with the request.
  const std::vector<std::pair<const char*, json>> updates{
      {"a list as the columns", {{"tableName", "CRM_SOFT_USER"}, {"columns", {1}}, {"params", {{"id", *user}}}}},
      {"text as a stamp", {{"tableName", "CRM_SOFT_USER"}, {"columns", {{"lastActive", "now"}}}, {"params", {{"id", *user}}}}},
      {"a number as the id", {{"tableName", "CRM_SOFT_USER"}, {"columns", {{"lastActive", 1}}}, {"params", {{"id", 5}}}}},
      {"a list as the params", {{"tableName", "CRM_SOFT_USER"}, {"columns", {{"lastActive", 1}}}, {"params", {*user}}}},
      {"a list as the table", {{"tableName", {"CRM_SOFT_USER"}}, {"columns", {{"lastActive", 1}}}, {"params", {{"id", *user}}}}},
  };
  // Updates take the caller directly and need no token service. Only the status is checked for
  // them.
  for (const auto& [what, request] : updates) {
    const ServiceReply reply = answerUpdate(**store, caller, request);
    EXPECT_GE(reply.status, 400) << what;
    EXPECT_LT(reply.status, 500) << what << ": " << reply.body.dump();
  }
}

}  // namespace
}  // namespace haulvane::server::accounts
