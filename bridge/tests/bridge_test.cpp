// The four requests against real SQLite files: results, binding, row encoding, every failure
// text, and what the registry holds afterwards.
#include <sqlite3.h>

#include <fstream>
#include <thread>
#include <vector>

#include "test_support.h"

namespace haulvane::bridge::testing {
namespace {

using nlohmann::json;

// The name mixes upper and lower case, digits, a hyphen and an underscore. The part after
// "sqlite:" is the file name inside the data folder.
constexpr const char* kDb = "sqlite:Ab-12_xyz.db";

// Gives each test its own temporary folder and a bridge on a data folder that does not exist yet.
// The order of the members matters: dataDir is built from temp and bridge from dataDir, and since
// members are destroyed in reverse, the bridge goes before the folder object.
class BridgeTest : public ::testing::Test {
 protected:
  TempFolder temp;
  std::filesystem::path dataDir = temp / "share" / "app.web.haulvane";
  Bridge bridge{dataDir};

  // The default columns have TEXT, INTEGER, REAL and NUMERIC affinity, and the untyped x has none;
  // the binding test relies on all five. A failed ASSERT_TRUE in here ends this helper but not the
  // test that called it.
  void loadWithTable(const char* ddl = "CREATE TABLE t (id TEXT PRIMARY KEY, i INTEGER, t TEXT, "
                                       "r REAL, n NUMERIC, x)") {
    ASSERT_TRUE(bridge.load(kDb).ok);
    okValue(bridge.execute(kDb, ddl, json::array()));
  }
  // For checks on parsed values. A parsed object does not keep the order of its keys, so tests
  // that care about order or about how a number is spelled compare the reply text instead.
  json select(std::string_view query, const json& values = json::array()) {
    return okValue(bridge.select(kDb, query, values));
  }
};

TEST_F(BridgeTest, LoadCreatesTheFolderAndTheFileAndReturnsTheName) {
  // Checked first, so that the folder is known to come from load and not from constructing the
  // bridge.
  ASSERT_FALSE(std::filesystem::exists(temp / "share"));
  const Reply reply = bridge.load(kDb);
  EXPECT_EQ(okValue(reply), kDb);
  EXPECT_EQ(reply.text, "\"sqlite:Ab-12_xyz.db\"");
  EXPECT_TRUE(std::filesystem::is_regular_file(dataDir / "Ab-12_xyz.db"));
}

TEST_F(BridgeTest, LoadTwiceThenExecuteWorks) {
  EXPECT_EQ(okValue(bridge.load(kDb)), kDb);
  // The second load finds an open pool whose file is still in place and returns the name without
  // opening anything.
  EXPECT_EQ(okValue(bridge.load(kDb)), kDb);
  EXPECT_EQ(okValue(bridge.execute(kDb, "CREATE TABLE a (x)", json::array())), json::array({0, 0}));
  // nlohmann::json reads {1} as the array [1]. A braced list becomes an object when each element
  // is a pair that starts with a string, as in the requests passed to handle.
  EXPECT_EQ(okValue(bridge.execute(kDb, "INSERT INTO a VALUES (?)", {1})), json::array({1, 1}));
}

TEST_F(BridgeTest, LoadAfterTheFileWasDeletedOpensTheNewFile) {
  loadWithTable();
  // remove returns false for a missing file instead of throwing, so it does not matter which of
  // the log files exist at this point.
  std::filesystem::remove(dataDir / "Ab-12_xyz.db");
  std::filesystem::remove(dataDir / "Ab-12_xyz.db-wal");
  std::filesystem::remove(dataDir / "Ab-12_xyz.db-shm");
  // The pool is still open, but its file is no longer at the path, so load closes it and opens a
  // new one. The missing table below shows that the new file starts out blank.
  EXPECT_EQ(okValue(bridge.load(kDb)), kDb);
  EXPECT_TRUE(std::filesystem::exists(dataDir / "Ab-12_xyz.db"));
  EXPECT_EQ(errorText(bridge.select(kDb, "SELECT * FROM t", json::array())),
            "error returned from database: (code: 1) no such table: t");
}

// The company file may be deleted or replaced (a backup moved into place) while the application
// runs and keeps its database registered. No write may then be reported that cannot be found
// in the file at the database's path afterwards.
std::vector<std::string> idsInFileAt(const std::filesystem::path& file) {
  // Reads through a connection of its own, so the ids are those another reader of the file would
  // find, whatever the bridge reports. A file that cannot be opened and one without a table t both
  // give an empty list.
  sqlite3* db = nullptr;
  std::vector<std::string> ids;
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_exec(db, "SELECT id FROM t ORDER BY id",
                 [](void* out, int, char** values, char**) {
                   // Needs a non-null id in every row: SQLite passes NULL as a null pointer, which
                   // cannot become a std::string.
                   static_cast<std::vector<std::string>*>(out)->emplace_back(values[0]);
                   return 0;
                 },
                 &ids, nullptr);
  }
  // Runs after a failed open too, because SQLite usually hands out a handle even then; closing a
  // null one does nothing.
  sqlite3_close(db);
  return ids;
}

TEST_F(BridgeTest, AStatementAfterTheFileWasReplacedRunsOnTheFileNowInPlace) {
  loadWithTable();
  okValue(bridge.execute(kDb, "INSERT INTO t (id) VALUES ('old')", json::array()));
  const auto file = dataDir / "Ab-12_xyz.db";
  {
    // The replacement is built under another name and closed before the move, so the file that
    // arrives at the path is complete.
    sqlite3* replacement = nullptr;
    ASSERT_EQ(sqlite3_open((dataDir / "backup.db").c_str(), &replacement), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(replacement, "CREATE TABLE t (id TEXT PRIMARY KEY, i INTEGER, t TEXT, r REAL, n NUMERIC, x);"
                                        "INSERT INTO t (id) VALUES ('restored')",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(replacement);
  }
  // Renaming keeps the inode, so the pool's connections still point at the file set aside. The
  // bridge can notice the swap only by comparing the identity of the path.
  std::filesystem::rename(file, dataDir / "set-aside.db");
  std::filesystem::rename(dataDir / "backup.db", file);

  // The backup's row has rowid 1, so the new one gets 2. The old file also holds one row and would
  // give 2 as well, which is why the checks below read the ids from both files.
  EXPECT_EQ(okValue(bridge.execute(kDb, "INSERT INTO t (id) VALUES ('new')", json::array())), json::array({1, 2}));
  EXPECT_EQ(select("SELECT id FROM t ORDER BY id"), json::parse(R"([{"id":"new"},{"id":"restored"}])"));
  EXPECT_EQ(idsInFileAt(file), (std::vector<std::string>{"new", "restored"}));
  EXPECT_EQ(idsInFileAt(dataDir / "set-aside.db"), (std::vector<std::string>{"old"}));
}

TEST_F(BridgeTest, StatementsAfterTheFileWasDeletedFailUntilTheNextLoad) {
  loadWithTable();
  const auto file = dataDir / "Ab-12_xyz.db";
  std::filesystem::remove(file);  // the log files stay while connections hold them open
  const std::string gone = "the file of database sqlite:Ab-12_xyz.db was deleted while it was open";
  EXPECT_EQ(errorText(bridge.execute(kDb, "INSERT INTO t (id) VALUES ('lost')", json::array())), gone);
  // The failed insert left the pool registered and marked as lost. The select therefore tries to
  // replace it again, finds no file at the path and gives the same text, not the one for a closed
  // pool.
  EXPECT_EQ(errorText(bridge.select(kDb, "SELECT 1", json::array())), gone);
  EXPECT_FALSE(std::filesystem::exists(file)) << "no database is made up behind the document's back";
  // The closed connections folded their log into the deleted file and emptied it, so it cannot
  // be taken for the log of a new file at the same path.
  const auto log = dataDir / "Ab-12_xyz.db-wal";
  // Either outcome will do, a log that was removed or one left with no bytes in it.
  EXPECT_TRUE(!std::filesystem::exists(log) || std::filesystem::file_size(log) == 0);

  EXPECT_EQ(okValue(bridge.load(kDb)), kDb);
  // This error comes from the new, blank database: the name is usable again, but the old table
  // went with the deleted file.
  EXPECT_EQ(errorText(bridge.select(kDb, "SELECT * FROM t", json::array())),
            "error returned from database: (code: 1) no such table: t");
  okValue(bridge.execute(kDb, "CREATE TABLE t (id TEXT PRIMARY KEY)", json::array()));
  okValue(bridge.execute(kDb, "INSERT INTO t (id) VALUES ('kept')", json::array()));
  EXPECT_EQ(idsInFileAt(file), (std::vector<std::string>{"kept"}));
}

// The insert itself succeeds. What turns its result into an error is the check that onConnection
// makes after the statement, when the pool's file is no longer the one at the path.
TEST(FileReplacedWhileAStatementRuns, TheWriteIsReportedAsFailed) {
  TempFolder temp;
  Bridge bridge(temp.path());
  const char* name = "sqlite:swap.db";
  ASSERT_TRUE(bridge.load(name).ok);
  okValue(bridge.execute(name, "CREATE TABLE t (id TEXT)", json::array()));

  // Another connection holds the write lock, so the insert waits inside its statement while
  // the file is moved away; then the lock is let go and the insert lands in the moved file.
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open((temp / "swap.db").c_str(), &other), SQLITE_OK);
  // With a write-ahead log this keeps other writers out but lets readers in, so the insert below
  // has to wait for the commit.
  ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
  Reply reply;
  std::thread writer([&] { reply = bridge.execute(name, "INSERT INTO t VALUES ('moved')", json::array()); });
  // Gives the insert time to pass the file check made before a statement and reach the lock. If
  // the rename came first, the reply would be the text for a file deleted while it was open. The
  // pause must also stay shorter than the busy timeout.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  std::filesystem::rename(temp / "swap.db", temp / "elsewhere.db");
  sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr);
  // The reply is written by the other thread, so it may be read only after the join.
  writer.join();
  sqlite3_close(other);
  EXPECT_EQ(errorText(reply), "the file of database sqlite:swap.db was deleted or replaced while the statement ran");
}

TEST_F(BridgeTest, LoadFailsWhenTheFolderCannotBeCreatedAndRegistersNothing) {
  // A regular file in place of a parent folder makes create_directories fail for any user, which
  // taking away permissions would not do for root.
  std::ofstream(temp / "blocker") << "a file where a folder should be";
  Bridge blocked(temp / "blocker" / "app.web.haulvane");
  const std::string message = errorText(blocked.load(kDb));
  EXPECT_TRUE(message.starts_with("unable to create database folder ")) << message;
  // "not loaded" rather than the closed-pool text shows that the name never entered the table.
  EXPECT_EQ(errorText(blocked.select(kDb, "SELECT 1", json::array())),
            "database sqlite:Ab-12_xyz.db not loaded");
}

TEST_F(BridgeTest, LoadFailsOnAFileThatIsNotADatabaseAndRegistersNothing) {
  std::filesystem::create_directories(dataDir);
  // SQLite looks for its header at the start of a file; a run of one letter has none, which gives
  // code 26, SQLITE_NOTADB.
  std::ofstream(dataDir / "junk.db") << std::string(4096, 'j');
  EXPECT_EQ(errorText(bridge.load("sqlite:junk.db")),
            "error returned from database: (code: 26) file is not a database");
  std::filesystem::create_directories(dataDir / "folder.db");
  // A folder at the path fails as well. Only the start of the text is checked, so the exact code
  // is left open.
  EXPECT_TRUE(errorText(bridge.load("sqlite:folder.db")).starts_with("error returned from database: (code: "));
  EXPECT_EQ(errorText(bridge.execute("sqlite:junk.db", "SELECT 1", json::array())),
            "database sqlite:junk.db not loaded");
}

TEST_F(BridgeTest, BindsEachJsonTypeAsTheTableSays) {
  loadWithTable();
  // expected is the value read back, and storedAs is what typeof says of the stored value, after
  // the column's affinity has been applied.
  struct Case {
    json value;
    const char* column;
    json expected;
    const char* storedAs;
  };
  // Numbers are bound as doubles and the column's affinity does the rest. 42 in the TEXT column
  // becomes "42.0", INTEGER and NUMERIC turn it back into the integer 42, and 12.5 stays real in
  // an INTEGER column because it has no exact integer form. Booleans, arrays and objects are bound
  // as their JSON text, so true stays the text "true" even in the INTEGER column.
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
    // Just the affected rows are compared, since the last insert id grows from case to case.
    EXPECT_EQ(okValue(bridge.execute(kDb, insert, {id, c.value}))[0], 1);
    const std::string read =
        std::string("SELECT ") + c.column + " AS v, typeof(" + c.column + ") AS k FROM t WHERE id = ?";
    const json rows = select(read, {id});
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0]["v"], c.expected);
    // nlohmann::json treats 42 and 42.0 as equal, so whether the number came back as a float is
    // checked separately.
    EXPECT_EQ(rows[0]["v"].is_number_float(), c.expected.is_number_float());
    EXPECT_EQ(rows[0]["k"], c.storedAs);
  }
}

TEST_F(BridgeTest, ReturnsEachStorageClassAsItsJsonType) {
  ASSERT_TRUE(bridge.load(kDb).ok);
  // big is the largest 64-bit integer, which a detour through double would not keep exactly. 1e999
  // overflows to infinity, which has no JSON form and is written as null.
  const Reply reply = bridge.select(
      kDb,
      "SELECT NULL AS n, 7 AS i, 9223372036854775807 AS big, 2.0 AS whole, 0.1 AS r, 'tx' AS t, "
      "x'00ff7f' AS b, x'' AS e, 1e999 AS inf",
      json::array());
  // The whole text is compared because it also fixes the key order and the spelling 2.0, which a
  // parsed value would not show.
  EXPECT_EQ(reply.text,
            "[{\"n\":null,\"i\":7,\"big\":9223372036854775807,\"whole\":2.0,\"r\":0.1,\"t\":\"tx\","
            "\"b\":[0,255,127],\"e\":[],\"inf\":null}]");
  const json row = okValue(reply)[0];
  EXPECT_TRUE(row["i"].is_number_integer());
  EXPECT_TRUE(row["whole"].is_number_float());
}

TEST_F(BridgeTest, TextThatIsNotUtf8StillGivesValidJson) {
  ASSERT_TRUE(bridge.load(kDb).ok);
  // 0xFF cannot start a UTF-8 sequence, so that byte alone is replaced and its neighbours A and B
  // survive. The second column puts a control character, a newline, a quote, a backslash and a
  // two-byte character through the encoder.
  const Reply reply = bridge.select(
      kDb, "SELECT CAST(x'41ff42' AS TEXT) AS bad, char(1, 10, 34, 92, 233) AS odd", json::array());
  const json row = okValue(reply)[0];
  // The literal is split before B, which would otherwise be read as one more hex digit of the \xBD
  // escape.
  EXPECT_EQ(row["bad"], "A\xEF\xBF\xBD" "B");
  EXPECT_EQ(row["odd"], "\x01\n\"\\\xC3\xA9");
}

TEST_F(BridgeTest, DuplicateColumnNamesKeepThePlaceOfTheFirstAndTheValueOfTheLast) {
  ASSERT_TRUE(bridge.load(kDb).ok);
  EXPECT_EQ(bridge.select(kDb, "SELECT 1 AS a, 'x' AS a", json::array()).text, "[{\"a\":\"x\"}]");
  // The third column finds key a already in place 0 and only redirects it to its own value, so a
  // still comes before b.
  EXPECT_EQ(bridge.select(kDb, "SELECT 1 AS a, 2 AS b, 'x' AS a", json::array()).text,
            "[{\"a\":\"x\",\"b\":2}]");
}

TEST_F(BridgeTest, RowsComeInQueryOrderAndNoRowsIsAnEmptyArray) {
  loadWithTable();
  EXPECT_EQ(bridge.select(kDb, "SELECT * FROM t", json::array()).text, "[]");
  // Inserted in an order that is neither ascending nor descending, so the result below has to come
  // from ORDER BY.
  for (const char* id : {"b", "c", "a"}) {
    okValue(bridge.execute(kDb, "INSERT INTO t (id, i) VALUES (?, ?)", {id, 1}));
  }
  EXPECT_EQ(select("SELECT id FROM t ORDER BY id DESC"),
            json::parse(R"([{"id":"c"},{"id":"b"},{"id":"a"}])"));
}

TEST_F(BridgeTest, ExecuteReturnsRowsAffectedAndLastInsertId) {
  // An INTEGER PRIMARY KEY is the rowid itself, which makes the last insert id equal to the id
  // column.
  loadWithTable("CREATE TABLE t (id INTEGER PRIMARY KEY, v TEXT)");
  EXPECT_EQ(okValue(bridge.execute(kDb, "INSERT INTO t (v) VALUES (?)", {"a"})), json::array({1, 1}));
  EXPECT_EQ(okValue(bridge.execute(kDb, "INSERT INTO t (v) VALUES (?), (?)", {"b", "c"})),
            json::array({2, 3}));
  // Rows 2 and 3 match. An update does not move the last insert id, so it stays at 3 from the
  // insert before.
  EXPECT_EQ(okValue(bridge.execute(kDb, "UPDATE t SET v = ? WHERE id > ?", {"z", 1})),
            json::array({2, 3}));
  EXPECT_EQ(okValue(bridge.execute(kDb, "UPDATE t SET v = ? WHERE id > ?", {"z", 10}))[0], 0);
  // A statement that changes no rows reports 0, not the count of an earlier statement.
  okValue(bridge.execute(kDb, "DELETE FROM t WHERE id = ?", {3}));
  EXPECT_EQ(okValue(bridge.execute(kDb, "CREATE TABLE u (x)", json::array()))[0], 0);
  // execute steps a query to its end and drops the rows, so reading counts as no change.
  EXPECT_EQ(okValue(bridge.execute(kDb, "SELECT * FROM t", json::array()))[0], 0);
}

TEST_F(BridgeTest, ExecuteRunsEveryStatementOfTheTextInOrder) {
  ASSERT_TRUE(bridge.load(kDb).ok);
  // The values are handed out in order: CREATE TABLE has no parameter and takes none, the first
  // insert takes 1 and the second "two". The affected rows add up as 0 + 1 + 1 = 2, and the last
  // rowid is 2. The trailing comment prepares to no statement and is skipped.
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
  // 1555 is SQLite's extended code for a primary key conflict, 19 + 6 * 256. In the last case one
  // value is left over; the last statement is given all remaining values, so binding the second
  // fails with code 25 and row b is never inserted.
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
    // The inserts go through select as well: both requests prepare, bind and report errors along
    // the same path.
    EXPECT_EQ(errorText(bridge.select(kDb, c.query, c.values)),
              std::string("error returned from database: ") + c.message);
  }
  EXPECT_EQ(select("SELECT id FROM t"), json::parse(R"([{"id":"a"}])"));
  // The statement that failed on a constraint still works with good values.
  EXPECT_EQ(okValue(bridge.execute(kDb, "INSERT INTO t (id) VALUES (?)", {"c"}))[0], 1);
}

TEST_F(BridgeTest, ATextFailingInsideItsTransactionUndoesItAndLeavesNoneOpen) {
  loadWithTable();
  // Preparing the insert into nope fails while the transaction is still open, so COMMIT is never
  // reached. The runner then rolls back, which removes row a.
  EXPECT_EQ(errorText(bridge.execute(kDb,
                                     "BEGIN; INSERT INTO t (id) VALUES ('a'); CREATE TABLE u (x); "
                                     "INSERT INTO nope VALUES (1); COMMIT",
                                     json::array())),
            "error returned from database: (code: 1) no such table: nope");
  EXPECT_EQ(select("SELECT id FROM t"), json::array());
  // SQLite's schema changes belong to the transaction too, so the rollback takes table u away
  // again.
  EXPECT_EQ(select("SELECT name FROM sqlite_master WHERE name = 'u'"), json::array());
  // The next statements commit on their own: on a new connection, after the pool is closed.
  okValue(bridge.execute(kDb, "INSERT INTO t (id) VALUES ('b')", json::array()));
  okValue(bridge.execute(kDb, "BEGIN; INSERT INTO t (id) VALUES ('c'); COMMIT", json::array()));
  ASSERT_TRUE(bridge.close(kDb).ok);
  ASSERT_TRUE(bridge.load(kDb).ok);
  EXPECT_EQ(select("SELECT id FROM t ORDER BY id"), json::parse(R"([{"id":"b"},{"id":"c"}])"));
}

TEST_F(BridgeTest, ARepeatedSelectSeesColumnsAddedSinceItsLastRun) {
  loadWithTable("CREATE TABLE s (id TEXT)");
  okValue(bridge.execute(kDb, "INSERT INTO s VALUES ('a')", json::array()));
  EXPECT_EQ(bridge.select(kDb, "SELECT * FROM s", json::array()).text, "[{\"id\":\"a\"}]");
  okValue(bridge.execute(kDb, "ALTER TABLE s ADD COLUMN extra INTEGER DEFAULT 5", json::array()));
  // The existing row shows the default 5. When a statement prepared before the ALTER is run again,
  // SQLite prepares it anew during the first step, so the encoder has to read the column names
  // after that step to find extra.
  EXPECT_EQ(bridge.select(kDb, "SELECT * FROM s", json::array()).text, "[{\"id\":\"a\",\"extra\":5}]");
}

TEST_F(BridgeTest, RequestsOnANameNeverLoadedFailAndCreateNothing) {
  const char* name = "sqlite:never.db";
  const std::string expected = "database sqlite:never.db not loaded";
  EXPECT_EQ(errorText(bridge.execute(name, "CREATE TABLE a (x)", json::array())), expected);
  EXPECT_EQ(errorText(bridge.select(name, "SELECT 1", json::array())), expected);
  EXPECT_EQ(errorText(bridge.close(std::string_view(name))), expected);
  // None of the three requests may create the data folder; load alone does that.
  EXPECT_FALSE(std::filesystem::exists(temp / "share"));
  // Lookups compare the exact text.
  ASSERT_TRUE(bridge.load(kDb).ok);
  // Differs from the loaded name just in its first letter, a instead of A.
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
  // A pool closed by request stays in the table, so the error speaks of a closed pool and not of a
  // database that is not loaded. The insert must not reopen it.
  EXPECT_EQ(errorText(bridge.execute(kDb, "INSERT INTO t (id) VALUES ('x')", json::array())), closed);
  EXPECT_EQ(errorText(bridge.select(kDb, "SELECT 1", json::array())), closed);
  EXPECT_EQ(okValue(bridge.select(other, "SELECT 1 AS one", json::array())),
            json::parse(R"([{"one":1}])"));

  // load finds a closed pool, opens a new one on the same file and registers it in the old one's
  // place; the row written before is still there.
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
  // Loading one name again must leave the other closed, which the last check confirms.
  ASSERT_TRUE(bridge.load(other).ok);
  EXPECT_TRUE(bridge.select(other, "SELECT 1", json::array()).ok);
  EXPECT_EQ(errorText(bridge.select(kDb, "SELECT 1", json::array())), closed);
}

TEST_F(BridgeTest, HandleDispatchesRequestsAndRefusesMalformedOnes) {
  EXPECT_EQ(bridge.handle({{"cmd", "load"}, {"db", kDb}}).text, "\"sqlite:Ab-12_xyz.db\"");
  // "values" may be left out, and the select below passes null for it; both count as no values.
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
  // Without "db" the request closes all pools, and it succeeds even though the one loaded here is
  // closed already.
  EXPECT_EQ(bridge.handle({{"cmd", "close"}}).text, "true");

  struct Case {
    json request;
    const char* message;
  };
  // Each request breaks at a different check: the shape of the request, the command, a missing or
  // wrongly typed field, then the database name. The last one is well formed and fails only in the
  // registry, whose text has no "invalid request" in front.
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

TEST_F(BridgeTest, DeeplyNestedValuesAreRefusedAndTheBridgeKeepsWorking) {
  loadWithTable();
  // 100,000 levels would overflow the stack of code that recurses once per level, as writing a
  // JSON value out as text does, so the value has to be refused before it is bound.
  const std::string deep = std::string(100'000, '[') + std::string(100'000, ']');
  // The second piece uses the delimiter j because its text contains a parenthesis followed by a
  // quote, which would end a plain raw string.
  const json request = json::parse(R"({"cmd":"execute","db":"sqlite:Ab-12_xyz.db",)"
                                    R"j("query":"INSERT INTO t (id, x) VALUES ('deep', ?)","values":[)j" +
                                    deep + "]}");
  EXPECT_EQ(errorText(bridge.handle(request)), "invalid request: JSON nested deeper than 32 levels");
  // select is called directly here, so the limit has to hold for callers that do not go through
  // handle.
  EXPECT_EQ(errorText(bridge.select(kDb, "SELECT ?", request["values"])),
            "invalid request: JSON nested deeper than 32 levels");
  // A value nested a little, as a record field may be, is still bound as its JSON text.
  okValue(bridge.execute(kDb, "INSERT INTO t (id, x) VALUES ('shallow', ?)", json::array({json::parse(R"({"a":[1,[2]]})")})));
  // Just the shallow row is there, so the refused request wrote nothing. Its value nests three
  // levels, far below the limit.
  EXPECT_EQ(select("SELECT id, x FROM t"), json::parse(R"([{"id":"shallow","x":"{\"a\":[1,[2]]}"}])"));
}

// Sets an environment variable for the life of the object, then puts back what was there.
class ScopedEnv {
 public:
  // A null value unsets the variable. The old value is copied before the change, because setenv
  // may invalidate the pointer getenv returned. The name is kept as a pointer and must outlive the
  // object, as a literal does.
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) saved_ = old;
    value != nullptr ? ::setenv(name, value, 1) : ::unsetenv(name);
  }
  // A variable that was not set before is unset again rather than left empty.
  ~ScopedEnv() { saved_ ? ::setenv(name_, saved_->c_str(), 1) : ::unsetenv(name_); }

 private:
  const char* name_;
  std::optional<std::string> saved_;
};

// A select answered on the calling thread must be the reply select gives; anything that
// would write, change the connection, wait or fail is declined untouched and left to select.
TEST_F(BridgeTest, SelectWithoutWaitingAnswersAsSelectDoesOrDeclinesHavingChangedNothing) {
  loadWithTable();
  okValue(bridge.execute(kDb, "INSERT INTO t (id, i) VALUES (?, ?), (?, ?)", {"a", 1, "b", 2}));
  // Long enough that time plays no part: whether a case is answered depends on its text and values
  // alone.
  constexpr std::chrono::seconds kAmple{10};
  struct Case {
    const char* query;
    json values;
  };
  // These cover leading spaces with a lower-case keyword, no matching row, a WITH and a VALUES
  // query, and a trailing semicolon with spaces after it. The null in the last case stands for no
  // values.
  const Case answered[] = {
      {"SELECT * FROM t ORDER BY id", json::array()},
      {"  select id, i FROM t WHERE id = ?", {"b"}},
      {"SELECT * FROM t WHERE id = ?", {"none"}},
      {"WITH x AS (SELECT 1 AS v) SELECT v, ? AS w FROM x", {"w"}},
      {"VALUES (1, 'x')", json::array()},
      {"SELECT 1 AS one;  ", nullptr},
  };
  for (const Case& c : answered) {
    SCOPED_TRACE(c.query);
    const auto quick = bridge.selectWithoutWaiting(kDb, c.query, c.values, kAmple);
    ASSERT_TRUE(quick.has_value());
    EXPECT_TRUE(quick->ok) << quick->text;
    EXPECT_EQ(quick->text, bridge.select(kDb, c.query, c.values).text);
  }

  const Case declined[] = {
      {"INSERT INTO t (id) VALUES ('w1') RETURNING id", json::array()},
      {"WITH x AS (SELECT 'w2' AS id) INSERT INTO t (id) SELECT id FROM x", json::array()},
      {"BEGIN", json::array()},
      {"PRAGMA user_version = 7", json::array()},
      {"SELECT 1; INSERT INTO t (id) VALUES ('w3')", json::array()},
      {"SELECT * FROM nope", json::array()},
      {"SELECT ?", {1, 2}},
      {"SELECT 1", json::object()},
  };
  for (const Case& c : declined) {
    SCOPED_TRACE(c.query);
    EXPECT_FALSE(bridge.selectWithoutWaiting(kDb, c.query, c.values, kAmple).has_value());
  }
  EXPECT_FALSE(bridge.selectWithoutWaiting("sqlite:never.db", "SELECT 1", json::array(), kAmple).has_value());
  EXPECT_EQ(select("PRAGMA user_version"), json::parse(R"([{"user_version":0}])"));
  // No row was written and no transaction left open: the next write is in the file at once.
  okValue(bridge.execute(kDb, "INSERT INTO t (id) VALUES ('c')", json::array()));
  EXPECT_EQ(idsInFileAt(dataDir / "Ab-12_xyz.db"), (std::vector<std::string>{"a", "b", "c"}));

  // A file deleted under the pool is select's to report.
  std::filesystem::remove(dataDir / "Ab-12_xyz.db");
  // The path no longer names the pool's file, so the quick path steps back instead of closing or
  // replacing the pool itself.
  EXPECT_FALSE(bridge.selectWithoutWaiting(kDb, "SELECT 1", json::array(), kAmple).has_value());
  EXPECT_EQ(errorText(bridge.select(kDb, "SELECT 1", json::array())),
            "the file of database sqlite:Ab-12_xyz.db was deleted while it was open");
}

TEST_F(BridgeTest, ASelectOverItsBudgetIsDeclinedAndTheConnectionWaitsForLocksAgainAfter) {
  loadWithTable();
  // Counts 300,000 generated rows: enough work to be interrupted in the middle, and no table is
  // needed.
  const char* slow =
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 300000) "
      "SELECT count(*) AS c FROM n";
  // A budget of zero puts the deadline at the start, so the query is interrupted and its text
  // noted as having overrun.
  EXPECT_FALSE(bridge.selectWithoutWaiting(kDb, slow, json::array(), std::chrono::microseconds(0)).has_value());
  EXPECT_EQ(select(slow), json::parse(R"([{"c":300000}])"));
  // Having overrun, it is left to select for its next runs rather than overrunning each time.
  EXPECT_FALSE(bridge.selectWithoutWaiting(kDb, slow, json::array(), std::chrono::seconds(10)).has_value());

  // Another connection holds the write lock; a read does not need it. The write after it waits
  // for the lock as before (the busy timeout is back), and lands once the lock is let go.
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open((dataDir / "Ab-12_xyz.db").c_str(), &other), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
  const auto read = bridge.selectWithoutWaiting(kDb, "SELECT count(*) AS c FROM t", json::array(), std::chrono::seconds(10));
  // The read is answered although another connection holds the write lock, because with a
  // write-ahead log readers do not wait for writers.
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->text, R"([{"c":0}])");
  Reply reply;
  // If the quick read had left the connection set not to wait, this insert would fail at once with
  // a busy error instead of waiting for the commit.
  std::thread writer([&] { reply = bridge.execute(kDb, "INSERT INTO t (id) VALUES ('late')", json::array()); });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr);
  writer.join();
  sqlite3_close(other);
  EXPECT_TRUE(reply.ok) << reply.text;
}

TEST(DefaultDataDir, FollowsXdgDataHomeAndFallsBackToHome) {
  // Stays set for the whole test, while the blocks below restore XDG_DATA_HOME before the next
  // value is tried.
  const ScopedEnv home("HOME", "/home/driver");
  {
    const ScopedEnv xdg("XDG_DATA_HOME", "/srv/data");
    EXPECT_EQ(defaultDataDir(), std::filesystem::path("/srv/data/app.web.haulvane"));
  }
  {
    // A relative path is ignored, as the XDG rules ask, so the result is the same as with the
    // variable unset.
    const ScopedEnv xdg("XDG_DATA_HOME", "relative/is/ignored");
    EXPECT_EQ(defaultDataDir(), std::filesystem::path("/home/driver/.local/share/app.web.haulvane"));
  }
  const ScopedEnv xdg("XDG_DATA_HOME", nullptr);
  EXPECT_EQ(defaultDataDir(), std::filesystem::path("/home/driver/.local/share/app.web.haulvane"));
}

}  // namespace
}  // namespace haulvane::bridge::testing
