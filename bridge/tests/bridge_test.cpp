// The four requests against real SQLite files: results, binding, row encoding, every failure
// text, and what the registry holds afterwards.
#include <sqlite3.h>

#include <fstream>

#include "test_support.h"

namespace haulvane::bridge::testing {
namespace {

using nlohmann::json;

constexpr const char* kDb = "sqlite:Ab-12_xyz.db";

class BridgeTest : public ::testing::Test {
 protected:
  TempFolder temp;
  std::filesystem::path dataDir = temp / "share" / "app.web.haulvane";
  Bridge bridge{dataDir};

  void loadWithTable(const char* ddl = "CREATE TABLE t (id TEXT PRIMARY KEY, i INTEGER, t TEXT, "
                                       "r REAL, n NUMERIC, x)") {
    ASSERT_TRUE(bridge.load(kDb).ok);
    okValue(bridge.execute(kDb, ddl, json::array()));
  }
  json select(std::string_view query, const json& values = json::array()) {
    return okValue(bridge.select(kDb, query, values));
  }
};

TEST_F(BridgeTest, LoadCreatesTheFolderAndTheFileAndReturnsTheName) {
  ASSERT_FALSE(std::filesystem::exists(temp / "share"));
  const Reply reply = bridge.load(kDb);
  EXPECT_EQ(okValue(reply), kDb);
  EXPECT_EQ(reply.text, "\"sqlite:Ab-12_xyz.db\"");
  EXPECT_TRUE(std::filesystem::is_regular_file(dataDir / "Ab-12_xyz.db"));
}

TEST_F(BridgeTest, LoadTwiceThenExecuteWorks) {
  EXPECT_EQ(okValue(bridge.load(kDb)), kDb);
  EXPECT_EQ(okValue(bridge.load(kDb)), kDb);
  EXPECT_EQ(okValue(bridge.execute(kDb, "CREATE TABLE a (x)", json::array())), json::array({0, 0}));
  EXPECT_EQ(okValue(bridge.execute(kDb, "INSERT INTO a VALUES (?)", {1})), json::array({1, 1}));
}

TEST_F(BridgeTest, LoadAfterTheFileWasDeletedOpensTheNewFile) {
  loadWithTable();
  std::filesystem::remove(dataDir / "Ab-12_xyz.db");
  std::filesystem::remove(dataDir / "Ab-12_xyz.db-wal");
  std::filesystem::remove(dataDir / "Ab-12_xyz.db-shm");
  EXPECT_EQ(okValue(bridge.load(kDb)), kDb);
  EXPECT_TRUE(std::filesystem::exists(dataDir / "Ab-12_xyz.db"));
  EXPECT_EQ(errorText(bridge.select(kDb, "SELECT * FROM t", json::array())),
            "error returned from database: (code: 1) no such table: t");
}

TEST_F(BridgeTest, LoadFailsWhenTheFolderCannotBeCreatedAndRegistersNothing) {
  std::ofstream(temp / "blocker") << "a file where a folder should be";
  Bridge blocked(temp / "blocker" / "app.web.haulvane");
  const std::string message = errorText(blocked.load(kDb));
  EXPECT_TRUE(message.starts_with("unable to create database folder ")) << message;
  EXPECT_EQ(errorText(blocked.select(kDb, "SELECT 1", json::array())),
            "database sqlite:Ab-12_xyz.db not loaded");
}

TEST_F(BridgeTest, LoadFailsOnAFileThatIsNotADatabaseAndRegistersNothing) {
  std::filesystem::create_directories(dataDir);
  std::ofstream(dataDir / "junk.db") << std::string(4096, 'j');
  EXPECT_EQ(errorText(bridge.load("sqlite:junk.db")),
            "error returned from database: (code: 26) file is not a database");
  std::filesystem::create_directories(dataDir / "folder.db");
  EXPECT_TRUE(errorText(bridge.load("sqlite:folder.db")).starts_with("error returned from database: (code: "));
  EXPECT_EQ(errorText(bridge.execute("sqlite:junk.db", "SELECT 1", json::array())),
            "database sqlite:junk.db not loaded");
}

TEST_F(BridgeTest, BindsEachJsonTypeAsTheTableSays) {
  loadWithTable();
  struct Case {
    json value;
    const char* column;
    json expected;
    const char* storedAs;
  };
  const Case cases[] = {
      {42, "i", 42, "integer"},
      {42, "t", "42.0", "text"},
      {42, "r", 42.0, "real"},
      {42, "n", 42, "integer"},
      {42, "x", 42.0, "real"},  // no affinity: shows the number was bound as a double
      {12.5, "t", "12.5", "text"},
      {12.5, "i", 12.5, "real"},
      {1700000000123LL, "i", 1700000000123LL, "integer"},
      {-3, "n", -3, "integer"},
      {true, "i", "true", "text"},
      {false, "x", "false", "text"},
      {nullptr, "t", nullptr, "null"},
      {"", "t", "", "text"},
      {"42", "i", 42, "integer"},
      {"ab\"c\n", "x", "ab\"c\n", "text"},
      {json::array({1, "a", nullptr}), "t", "[1,\"a\",null]", "text"},
      {json{{"k", 1}}, "x", "{\"k\":1}", "text"},
  };
  int row = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value.dump() + " into " + c.column);
    const std::string id = std::to_string(++row);
    const std::string insert = std::string("INSERT INTO t (id, ") + c.column + ") VALUES (?, ?)";
    EXPECT_EQ(okValue(bridge.execute(kDb, insert, {id, c.value}))[0], 1);
    const std::string read =
        std::string("SELECT ") + c.column + " AS v, typeof(" + c.column + ") AS k FROM t WHERE id = ?";
    const json rows = select(read, {id});
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0]["v"], c.expected);
    EXPECT_EQ(rows[0]["v"].is_number_float(), c.expected.is_number_float());
    EXPECT_EQ(rows[0]["k"], c.storedAs);
  }
}

TEST_F(BridgeTest, ReturnsEachStorageClassAsItsJsonType) {
  ASSERT_TRUE(bridge.load(kDb).ok);
  const Reply reply = bridge.select(
      kDb,
      "SELECT NULL AS n, 7 AS i, 9223372036854775807 AS big, 2.0 AS whole, 0.1 AS r, 'tx' AS t, "
      "x'00ff7f' AS b, x'' AS e, 1e999 AS inf",
      json::array());
  EXPECT_EQ(reply.text,
            "[{\"n\":null,\"i\":7,\"big\":9223372036854775807,\"whole\":2.0,\"r\":0.1,\"t\":\"tx\","
            "\"b\":[0,255,127],\"e\":[],\"inf\":null}]");
  const json row = okValue(reply)[0];
  EXPECT_TRUE(row["i"].is_number_integer());
  EXPECT_TRUE(row["whole"].is_number_float());
}

TEST_F(BridgeTest, TextThatIsNotUtf8StillGivesValidJson) {
  ASSERT_TRUE(bridge.load(kDb).ok);
  const Reply reply = bridge.select(
      kDb, "SELECT CAST(x'41ff42' AS TEXT) AS bad, char(1, 10, 34, 92, 233) AS odd", json::array());
  const json row = okValue(reply)[0];
  EXPECT_EQ(row["bad"], "A\xEF\xBF\xBD" "B");
  EXPECT_EQ(row["odd"], "\x01\n\"\\\xC3\xA9");
}

TEST_F(BridgeTest, DuplicateColumnNamesKeepThePlaceOfTheFirstAndTheValueOfTheLast) {
  ASSERT_TRUE(bridge.load(kDb).ok);
  EXPECT_EQ(bridge.select(kDb, "SELECT 1 AS a, 'x' AS a", json::array()).text, "[{\"a\":\"x\"}]");
  EXPECT_EQ(bridge.select(kDb, "SELECT 1 AS a, 2 AS b, 'x' AS a", json::array()).text,
            "[{\"a\":\"x\",\"b\":2}]");
}

TEST_F(BridgeTest, RowsComeInQueryOrderAndNoRowsIsAnEmptyArray) {
  loadWithTable();
  EXPECT_EQ(bridge.select(kDb, "SELECT * FROM t", json::array()).text, "[]");
  for (const char* id : {"b", "c", "a"}) {
    okValue(bridge.execute(kDb, "INSERT INTO t (id, i) VALUES (?, ?)", {id, 1}));
  }
  EXPECT_EQ(select("SELECT id FROM t ORDER BY id DESC"),
            json::parse(R"([{"id":"c"},{"id":"b"},{"id":"a"}])"));
}

TEST_F(BridgeTest, ExecuteReturnsRowsAffectedAndLastInsertId) {
  loadWithTable("CREATE TABLE t (id INTEGER PRIMARY KEY, v TEXT)");
  EXPECT_EQ(okValue(bridge.execute(kDb, "INSERT INTO t (v) VALUES (?)", {"a"})), json::array({1, 1}));
  EXPECT_EQ(okValue(bridge.execute(kDb, "INSERT INTO t (v) VALUES (?), (?)", {"b", "c"})),
            json::array({2, 3}));
  EXPECT_EQ(okValue(bridge.execute(kDb, "UPDATE t SET v = ? WHERE id > ?", {"z", 1})),
            json::array({2, 3}));
  EXPECT_EQ(okValue(bridge.execute(kDb, "UPDATE t SET v = ? WHERE id > ?", {"z", 10}))[0], 0);
  // A statement that changes no rows reports 0, not the count of an earlier statement.
  okValue(bridge.execute(kDb, "DELETE FROM t WHERE id = ?", {3}));
  EXPECT_EQ(okValue(bridge.execute(kDb, "CREATE TABLE u (x)", json::array()))[0], 0);
  EXPECT_EQ(okValue(bridge.execute(kDb, "SELECT * FROM t", json::array()))[0], 0);
}

TEST_F(BridgeTest, ExecuteRunsEveryStatementOfTheTextInOrder) {
  ASSERT_TRUE(bridge.load(kDb).ok);
  EXPECT_EQ(okValue(bridge.execute(kDb,
                                   "CREATE TABLE m (x); INSERT INTO m VALUES (?); "
                                   "INSERT INTO m VALUES (?); -- done",
                                   {1, "two"})),
            json::array({2, 2}));
  EXPECT_EQ(select("SELECT x FROM m ORDER BY rowid"), json::parse(R"([{"x":1.0},{"x":"two"}])"));
}

TEST_F(BridgeTest, StatementFailuresCarrySqliteCodeAndMessageAndChangeNothing) {
  loadWithTable();
  okValue(bridge.execute(kDb, "INSERT INTO t (id) VALUES (?)", {"a"}));
  struct Case {
    const char* query;
    json values;
    const char* message;
  };
  const Case cases[] = {
      {"SELECT * FROM nope", json::array(), "(code: 1) no such table: nope"},
      {"SELEC 1", json::array(), "(code: 1) near \"SELEC\": syntax error"},
      {"SELECT missing FROM t", json::array(), "(code: 1) no such column: missing"},
      {"INSERT INTO t (id) VALUES (?)", {"a"}, "(code: 1555) UNIQUE constraint failed: t.id"},
      {"INSERT INTO t (id) VALUES (?)", {"b", 1}, "(code: 25) column index out of range"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    EXPECT_EQ(errorText(bridge.execute(kDb, c.query, c.values)),
              std::string("error returned from database: ") + c.message);
    EXPECT_EQ(errorText(bridge.select(kDb, c.query, c.values)),
              std::string("error returned from database: ") + c.message);
  }
  EXPECT_EQ(select("SELECT id FROM t"), json::parse(R"([{"id":"a"}])"));
  // The statement that failed on a constraint still works with good values.
  EXPECT_EQ(okValue(bridge.execute(kDb, "INSERT INTO t (id) VALUES (?)", {"c"}))[0], 1);
}

TEST_F(BridgeTest, ARepeatedSelectSeesColumnsAddedSinceItsLastRun) {
  loadWithTable("CREATE TABLE s (id TEXT)");
  okValue(bridge.execute(kDb, "INSERT INTO s VALUES ('a')", json::array()));
  EXPECT_EQ(bridge.select(kDb, "SELECT * FROM s", json::array()).text, "[{\"id\":\"a\"}]");
  okValue(bridge.execute(kDb, "ALTER TABLE s ADD COLUMN extra INTEGER DEFAULT 5", json::array()));
  EXPECT_EQ(bridge.select(kDb, "SELECT * FROM s", json::array()).text, "[{\"id\":\"a\",\"extra\":5}]");
}

TEST_F(BridgeTest, RequestsOnANameNeverLoadedFailAndCreateNothing) {
  const char* name = "sqlite:never.db";
  const std::string expected = "database sqlite:never.db not loaded";
  EXPECT_EQ(errorText(bridge.execute(name, "CREATE TABLE a (x)", json::array())), expected);
  EXPECT_EQ(errorText(bridge.select(name, "SELECT 1", json::array())), expected);
  EXPECT_EQ(errorText(bridge.close(std::string_view(name))), expected);
  EXPECT_FALSE(std::filesystem::exists(temp / "share"));
  // Lookups compare the exact text.
  ASSERT_TRUE(bridge.load(kDb).ok);
  EXPECT_EQ(errorText(bridge.select("sqlite:ab-12_xyz.db", "SELECT 1", json::array())),
            "database sqlite:ab-12_xyz.db not loaded");
}

TEST_F(BridgeTest, CloseWithANameClosesThatPoolUntilTheNextLoad) {
  const char* other = "sqlite:other.db";
  loadWithTable();
  ASSERT_TRUE(bridge.load(other).ok);
  okValue(bridge.execute(kDb, "INSERT INTO t (id) VALUES ('kept')", json::array()));

  EXPECT_EQ(okValue(bridge.close(std::string_view(kDb))), true);
  EXPECT_EQ(bridge.close(std::string_view(kDb)).text, "true");  // closing again is fine
  const std::string closed = "attempted to acquire a connection on a closed pool";
  EXPECT_EQ(errorText(bridge.execute(kDb, "INSERT INTO t (id) VALUES ('x')", json::array())), closed);
  EXPECT_EQ(errorText(bridge.select(kDb, "SELECT 1", json::array())), closed);
  EXPECT_EQ(okValue(bridge.select(other, "SELECT 1 AS one", json::array())),
            json::parse(R"([{"one":1}])"));

  EXPECT_EQ(okValue(bridge.load(kDb)), kDb);
  EXPECT_EQ(select("SELECT id FROM t"), json::parse(R"([{"id":"kept"}])"));
}

TEST_F(BridgeTest, CloseWithoutANameClosesEveryPool) {
  const char* other = "sqlite:other.db";
  ASSERT_TRUE(bridge.load(kDb).ok);
  ASSERT_TRUE(bridge.load(other).ok);
  EXPECT_EQ(bridge.close(std::nullopt).text, "true");
  const std::string closed = "attempted to acquire a connection on a closed pool";
  EXPECT_EQ(errorText(bridge.select(kDb, "SELECT 1", json::array())), closed);
  EXPECT_EQ(errorText(bridge.select(other, "SELECT 1", json::array())), closed);
  ASSERT_TRUE(bridge.load(other).ok);
  EXPECT_TRUE(bridge.select(other, "SELECT 1", json::array()).ok);
  EXPECT_EQ(errorText(bridge.select(kDb, "SELECT 1", json::array())), closed);
}

TEST_F(BridgeTest, HandleDispatchesRequestsAndRefusesMalformedOnes) {
  EXPECT_EQ(bridge.handle({{"cmd", "load"}, {"db", kDb}}).text, "\"sqlite:Ab-12_xyz.db\"");
  EXPECT_EQ(bridge.handle({{"cmd", "execute"}, {"db", kDb}, {"query", "CREATE TABLE h (v)"}}).text,
            "[0,0]");
  EXPECT_EQ(bridge.handle({{"cmd", "execute"},
                           {"db", kDb},
                           {"query", "INSERT INTO h VALUES (?)"},
                           {"values", {true}}})
                .text,
            "[1,1]");
  EXPECT_EQ(bridge.handle({{"cmd", "select"}, {"db", kDb}, {"query", "SELECT v FROM h"}, {"values", nullptr}})
                .text,
            "[{\"v\":\"true\"}]");
  EXPECT_EQ(bridge.handle({{"cmd", "close"}, {"db", kDb}}).text, "true");
  EXPECT_EQ(bridge.handle({{"cmd", "close"}}).text, "true");

  struct Case {
    json request;
    const char* message;
  };
  const Case cases[] = {
      {json::array({1}), "invalid request: expected a JSON object"},
      {json{{"db", kDb}}, "invalid request: \"cmd\" must be a string"},
      {json{{"cmd", "drop"}, {"db", kDb}}, "invalid request: unknown command \"drop\""},
      {json{{"cmd", "load"}}, "invalid request: \"db\" must be a string"},
      {json{{"cmd", "load"}, {"db", 5}}, "invalid request: \"db\" must be a string"},
      {json{{"cmd", "select"}, {"db", kDb}}, "invalid request: \"query\" must be a string"},
      {json{{"cmd", "select"}, {"db", kDb}, {"query", "SELECT 1"}, {"values", "x"}},
       "invalid request: \"values\" must be an array"},
      {json{{"cmd", "load"}, {"db", "mysql:x.db"}}, "invalid connection url: mysql:x.db"},
      {json{{"cmd", "select"}, {"db", "sqlite:no.db"}, {"query", "SELECT 1"}},
       "database sqlite:no.db not loaded"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(errorText(bridge.handle(c.request)), c.message) << c.request.dump();
  }
}

// Sets an environment variable for the life of the object, then puts back what was there.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) saved_ = old;
    value != nullptr ? ::setenv(name, value, 1) : ::unsetenv(name);
  }
  ~ScopedEnv() { saved_ ? ::setenv(name_, saved_->c_str(), 1) : ::unsetenv(name_); }

 private:
  const char* name_;
  std::optional<std::string> saved_;
};

TEST(DefaultDataDir, FollowsXdgDataHomeAndFallsBackToHome) {
  const ScopedEnv home("HOME", "/home/driver");
  {
    const ScopedEnv xdg("XDG_DATA_HOME", "/srv/data");
    EXPECT_EQ(defaultDataDir(), std::filesystem::path("/srv/data/app.web.haulvane"));
  }
  {
    const ScopedEnv xdg("XDG_DATA_HOME", "relative/is/ignored");
    EXPECT_EQ(defaultDataDir(), std::filesystem::path("/home/driver/.local/share/app.web.haulvane"));
  }
  const ScopedEnv xdg("XDG_DATA_HOME", nullptr);
  EXPECT_EQ(defaultDataDir(), std::filesystem::path("/home/driver/.local/share/app.web.haulvane"));
}

}  // namespace
}  // namespace haulvane::bridge::testing
