// Versions and field masks of the cloud store's writes, over HTTP on a real listener. A write's
// precondition (`currentDocument`) is checked inside the serialised write transaction and a
// refusal refuses its whole commit, with the statuses a hosted store gives; a mask
// (`updateMask`) changes only the fields it names; and a company document's update time is its
// stamp (`updateOn` in microseconds), the same in every reply that reports it.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <latch>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "served_store.h"

namespace haulvane::server::http {
namespace {

// Takes the write by value and returns the changed copy, so a caller can wrap a write that already
// carries a mask, as in when(masked(...), ...). The condition goes in exactly as given; malformed
// ones must reach the store for it to refuse.
json when(json write, const json& currentDocument) {
  write["currentDocument"] = currentDocument;
  return write;
}
// The paths are JSON values rather than strings so that a test can also name a field by a number.
// An empty list still sends "fieldPaths": [], which is a mask that names nothing and not the same
// as sending no mask.
json masked(json write, const std::vector<json>& fieldPaths) {
  write["updateMask"] = {{"fieldPaths", json(fieldPaths)}};
  return write;
}

class WriteConditionsTest : public ServedStoreTest {};

// Table test: for each case it makes the document if the case wants one, reads its version, builds
// the condition from that version, sends the one write, then checks both the reply and what is
// stored.
TEST_F(WriteConditionsTest, APreconditionLetsTheWriteThroughOnlyWhenItHolds) {
  using Condition = json (*)(const std::string& version);
  // The condition is a function because a document's version is known only once it has been
  // written. It is a plain function pointer, so the lambdas in the table can capture nothing and
  // get the version as their argument.
  struct Case {
    const char* what;
    bool present;  // whether the document exists before the write
    bool remove;   // a delete rather than an update
    Condition condition;
    int status;
    const char* code;  // the error's name; empty for a success
  };
  // A version is compared as an instant, and only equality passes. With a version ending .654321Z,
  // the nanosecond case sends .654321000Z and is accepted, while .654321001Z and anything earlier
  // are refused. A missing document gives 404 when it must exist but 400 when a version is asked
  // of it, and a document that must not exist gives 409. Status 400 covers two codes:
  // FAILED_PRECONDITION for a sound condition that does not hold, INVALID_ARGUMENT for one that
  // cannot be read.
  const std::vector<Case> cases{
      {"must exist, and does", true, false, [](const std::string&) { return json{{"exists", true}}; }, 200, ""},
      {"must exist, and does not", false, false, [](const std::string&) { return json{{"exists", true}}; }, 404, "NOT_FOUND"},
      {"must not exist, and does", true, false, [](const std::string&) { return json{{"exists", false}}; }, 409, "ALREADY_EXISTS"},
      {"must not exist, and does not", false, false, [](const std::string&) { return json{{"exists", false}}; }, 200, ""},
      {"its own version", true, false, [](const std::string& v) { return json{{"updateTime", v}}; }, 200, ""},
      {"its version in nanoseconds", true, false,
       [](const std::string& v) { return json{{"updateTime", v.substr(0, v.size() - 1) + "000Z"}}; }, 200, ""},
      {"its version at an Indian offset", true, false,
       [](const std::string& v) {
         // Five and a half hours are 19,800 seconds, or 19,800,000,000 microseconds, too many for
         // a 32-bit int, hence the LL. A version at 10:00:00Z is written as 15:30:00 and its Z
         // replaced by +05:30, so the text differs but the instant is the same.
         const std::string shifted = rfc3339(micros(v) + (5LL * 60 + 30) * 60 * 1'000'000);
         return json{{"updateTime", shifted.substr(0, shifted.size() - 1) + "+05:30"}};
       },
       200, ""},
      {"an older version", true, false,
       [](const std::string& v) { return json{{"updateTime", rfc3339(micros(v) - 1000)}}; }, 400, "FAILED_PRECONDITION"},
      {"a nanosecond after its version", true, false,
       [](const std::string& v) { return json{{"updateTime", v.substr(0, v.size() - 1) + "001Z"}}; }, 400,
       "FAILED_PRECONDITION"},
      {"a version of a missing document", false, false,
       [](const std::string&) { return json{{"updateTime", rfc3339(nowMicros())}}; }, 400, "FAILED_PRECONDITION"},
      {"a delete at its version", true, true, [](const std::string& v) { return json{{"updateTime", v}}; }, 200, ""},
      {"a delete at an older version", true, true,
       [](const std::string& v) { return json{{"updateTime", rfc3339(micros(v) - 1)}}; }, 400, "FAILED_PRECONDITION"},
      {"a delete of a missing document that must exist", false, true,
       [](const std::string&) { return json{{"exists", true}}; }, 404, "NOT_FOUND"},
      {"a delete of a document that must not exist", true, true,
       [](const std::string&) { return json{{"exists", false}}; }, 409, "ALREADY_EXISTS"},
      // Malformed conditions are the request's fault, whatever the document.
      {"a time in words", true, false, [](const std::string&) { return json{{"updateTime", "yesterday"}}; }, 400,
       "INVALID_ARGUMENT"},
      {"the 30th of February", true, false,
       [](const std::string&) { return json{{"updateTime", "2026-02-30T10:00:00Z"}}; }, 400, "INVALID_ARGUMENT"},
      {"ten fraction digits", true, false,
       [](const std::string&) { return json{{"updateTime", "2026-01-01T10:00:00.1234567891Z"}}; }, 400,
       "INVALID_ARGUMENT"},
      {"no zone", true, false, [](const std::string&) { return json{{"updateTime", "2026-01-01T10:00:00"}}; }, 400,
       "INVALID_ARGUMENT"},
      {"a number for a time", true, false, [](const std::string&) { return json{{"updateTime", 5}}; }, 400,
       "INVALID_ARGUMENT"},
      {"both conditions", true, false,
       [](const std::string& v) { return json{{"exists", true}, {"updateTime", v}}; }, 400, "INVALID_ARGUMENT"},
      {"no condition", true, false, [](const std::string&) { return json::object(); }, 400, "INVALID_ARGUMENT"},
      {"exists as text", true, false, [](const std::string&) { return json{{"exists", "yes"}}; }, 400,
       "INVALID_ARGUMENT"},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    // The index gives each case a document of its own, so nothing an earlier case wrote or deleted
    // can satisfy or break a later condition.
    const std::string path = kLedgers + "/case-" + std::to_string(i);
    // This value matters only until a document is made below. The cases without a document ignore
    // the argument: they ask about existence or make a time of their own.
    std::string version = rfc3339(nowMicros());
    if (c.present) {
      commitOk({update(path, {{"ledgerName", text("before")}})});
      version = versionOf(path);
    }
    // The texts "before" and "after" show later whether an update was applied, since the status
    // alone would not prove it.
    const json write = c.remove ? removal(path) : update(path, {{"ledgerName", text("after")}});
    const Reply reply = commit({when(write, c.condition(version))});
    EXPECT_EQ(reply.status, c.status) << c.what << ": " << reply.body.dump();
    EXPECT_EQ(reply.code(), c.code) << c.what;
    // Read whatever the reply was, because a refused write must be shown to have left the document
    // as it stood.
    const std::optional<json> stored = read(path);
    if (reply.status == 200) {
      if (c.remove) {
        EXPECT_FALSE(stored) << c.what;
      } else {
        // An assertion rather than an expectation, because the next line dereferences the
        // optional.
        ASSERT_TRUE(stored) << c.what;
        EXPECT_EQ((*stored)["fields"]["ledgerName"], text("after")) << c.what;
      }
      continue;
    }
    // The error body repeats the HTTP status as a number, and the two must agree.
    EXPECT_EQ(reply.body["error"]["code"], c.status) << c.what;
    // Statuses 404 and 409 and a failed precondition concern a particular document, so their
    // message must hold its path. A malformed request is let off, which is why the code has to be
    // compared and not just the status.
    if (c.status != 400 || std::string(c.code) == "FAILED_PRECONDITION") {
      // The refusal names the document it refused.
      EXPECT_NE(reply.message().find(path), std::string::npos) << c.what << ": " << reply.message();
    }
    // A refusal neither creates a missing document nor removes one that is there.
    EXPECT_EQ(stored.has_value(), c.present) << c.what;
    if (stored) {
      EXPECT_EQ((*stored)["fields"]["ledgerName"], text("before")) << c.what;
      // Compared as text with the version read before the write: a refused write must not even
      // touch the update time.
      EXPECT_EQ((*stored)["updateTime"], version) << c.what;
    }
  }
}

TEST_F(WriteConditionsTest, ARefusedPreconditionRefusesTheWholeCommitAndTakesNoStamp) {
  const std::string kept = kLedgers + "/kept";
  commitOk({update(kept, {{"ledgerName", text("kept")}})});
  const std::string version = versionOf(kept);
  // Taken after the setup commit, so any stamp used up by the refused commit would show as a
  // difference.
  const std::int64_t stampBefore = lastStamp();

  // The first two writes would apply; the third's document is missing.
  const std::string fresh = kLedgers + "/fresh";
  const std::string missing = kLedgers + "/missing";
  // The failing write stands last on purpose: a store that applied writes one by one without
  // undoing them would leave "fresh" behind and "kept" changed.
  const Reply reply = commit({update(fresh, {{"ledgerName", text("fresh")}}),
                              when(update(kept, {{"ledgerName", text("changed")}}), {{"updateTime", version}}),
                              when(update(missing, {{"ledgerName", text("x")}}), {{"exists", true}})});
  EXPECT_EQ(reply.status, 404) << reply.body.dump();
  EXPECT_EQ(reply.message(), "the document " + missing + " does not exist");
  EXPECT_FALSE(read(fresh));
  EXPECT_FALSE(read(missing));
  EXPECT_EQ((*read(kept))["fields"]["ledgerName"], text("kept"));
  EXPECT_EQ(versionOf(kept), version);
  EXPECT_EQ(lastStamp(), stampBefore);

  // The same version still lets the next write through.
  commitOk({when(update(kept, {{"ledgerName", text("changed")}}), {{"updateTime", version}})});
  // Stamps move on again with the first commit that succeeds, which shows that the equality above
  // was not just a counter standing still.
  EXPECT_GT(lastStamp(), stampBefore);
}

TEST_F(WriteConditionsTest, AMaskChangesOnlyTheFieldsItNames) {
  const std::string path = kLedgers + "/masked";
  commitOk({update(path, {{"a", text("1")}, {"b", text("2")}, {"c", text("3")}})}, "asha");
  // Kept as a copy, since the creation fields and the old stamp are compared with it after the
  // masked write.
  const json before = *read(path);

  // Ravi names a (given), b (not given: removed) and the store's own fields, and sends x
  // without naming it.
  const json result = commitOk({masked(update(path, {{"a", text("10")},
                                                     {"x", text("not named")},
                                                     {"createBy", text("mallory")},
                                                     {"createOn", {{"integerValue", "5"}}}}),
                                       {"a", "b", "createBy", "createOn", "updateOn"})},
                               "ravi");
  const json after = *read(path);
  // A reference is enough here because the document it points into is a named local that lives to
  // the end of the test.
  const json& fields = after["fields"];
  EXPECT_EQ(fields["a"], text("10"));
  // Named in the mask but not sent, so the field is removed, not left at "2".
  EXPECT_FALSE(fields.contains("b")) << fields.dump();
  EXPECT_EQ(fields["c"], text("3"));
  EXPECT_FALSE(fields.contains("x")) << fields.dump();
  // The creator stays the user of the first commit, although the second user both named the field
  // and sent another value for it.
  EXPECT_EQ(fields["createBy"], text("asha"));
  EXPECT_EQ(fields["createOn"], before["fields"]["createOn"]);
  // The mask names updateOn without giving a value, which would remove an ordinary field such as
  // b. The store sets its own later stamp instead.
  EXPECT_GT(number(fields["updateOn"]), number(before["fields"]["updateOn"]));
  EXPECT_EQ(after["updateTime"], result["writeResults"][0]["updateTime"]);
  EXPECT_EQ(after["createTime"], before["createTime"]);

  // An empty mask changes no field of the record, but the write is a new version.
  commitOk({masked(update(path, {{"a", text("ignored")}}), {})});
  // Read again to show both halves of the rule: the fields are as they were, "ignored" having been
  // dropped, yet the update time has changed, so a writer still holding the earlier version would
  // be refused.
  const json touched = *read(path);
  EXPECT_EQ(touched["fields"]["a"], text("10"));
  EXPECT_EQ(touched["fields"]["c"], text("3"));
  EXPECT_NE(touched["updateTime"], after["updateTime"]);

  // A masked write of a missing document makes it with the named fields it gives.
  const std::string made = kLedgers + "/made-by-mask";
  commitOk({masked(update(made, {{"a", text("1")}, {"c", text("3")}}), {"a", "b"})}, "ravi");
  // Copied, not referenced, because the document returned by read is a temporary that is gone
  // after this line.
  const json madeFields = (*read(made))["fields"];
  EXPECT_EQ(madeFields["a"], text("1"));
  EXPECT_FALSE(madeFields.contains("b"));
  EXPECT_FALSE(madeFields.contains("c"));
  EXPECT_EQ(madeFields["createBy"], text("ravi"));
  EXPECT_TRUE(madeFields.contains("createOn") && madeFields.contains("updateOn")) << madeFields.dump();

  // ... unless its precondition says it must exist.
  const std::string absent = kLedgers + "/absent";
  // Mask and precondition travel on the same write, and the precondition wins: the masked write
  // would otherwise have made the document, as it did just above.
  EXPECT_EQ(commit({when(masked(update(absent, {{"a", text("1")}}), {"a"}), {{"exists", true}})}).status, 404);
  EXPECT_FALSE(read(absent));
}

TEST_F(WriteConditionsTest, AMaskOfPathsTheStoreDoesNotWriteIsRefused) {
  const std::string path = kLedgers + "/guarded";
  commitOk({update(path, {{"a", text("1")}})});
  // Read once before the refused writes and compared once after them. That is enough because they
  // all aim at this one document.
  const std::string version = versionOf(path);
  const json fields{{"a", text("2")}};
  // Each entry is a whole write, since the shapes that masked() cannot produce, such as a string
  // for the list or a mask on a delete, are built by lambdas called on the spot.
  const std::vector<std::pair<const char*, json>> cases{
      {"a field inside a map", masked(update(path, fields), {"a.b"})},
      {"a quoted name", masked(update(path, fields), {"`a`"})},
      {"a name with a space", masked(update(path, fields), {"a b"})},
      {"a name starting with a digit", masked(update(path, fields), {"1a"})},
      {"a reserved name", masked(update(path, fields), {"__name__"})},
      {"an empty name", masked(update(path, fields), {""})},
      {"a number for a name", masked(update(path, fields), {5})},
      {"names not in a list", [&] {
         json write = update(path, fields);
         write["updateMask"] = {{"fieldPaths", "a"}};
         return write;
       }()},
      {"a mask that is not an object", [&] {
         json write = update(path, fields);
         write["updateMask"] = json::array({"a"});
         return write;
       }()},
      {"a mask on a delete", [&] {
         json write = removal(path);
         write["updateMask"] = {{"fieldPaths", json::array({"a"})}};
         return write;
       }()},
      {"a malformed value in a masked write", masked(update(path, {{"a", {{"integerValue", "x"}}}}), {"a"})},
  };
  for (const auto& [what, write] : cases) {
    const Reply reply = commit({write});
    EXPECT_EQ(reply.status, 400) << what << ": " << reply.body.dump();
    EXPECT_EQ(reply.code(), "INVALID_ARGUMENT") << what;
  }
  // Had any of the writes above been applied, the version would have moved, even where the fields
  // ended up looking the same.
  EXPECT_EQ(versionOf(path), version);
  // Transforms stay unimplemented.
  json transform = update(path, fields);
  // Even an empty list of transforms is answered with 501, not passed over as having nothing to
  // do.
  transform["updateTransforms"] = json::array();
  EXPECT_EQ(commit({transform}).status, 501);
}

TEST_F(WriteConditionsTest, AnUpdateTimeIsTheDocumentsStampWhereverItIsReported) {
  const std::string gone = kLedgers + "/gone";
  commitOk({update(gone, {{"ledgerName", text("gone")}})});
  // Three paths for a commit of four writes: the delete sits third, so from there on the positions
  // here and in the results differ by one.
  const std::vector<std::string> written{kLedgers + "/p", kLedgers + "/q", "HAULVANE/c1"};
  const json result = commitOk({update(written[0], {{"ledgerName", text("p")}}),
                                update(written[1], {{"ledgerName", text("q")}}), removal(gone),
                                update(written[2], {{"name", text("Company")}})});
  ASSERT_EQ(result["writeResults"].size(), 4u);
  // A deleted document has no stamp left to report.
  EXPECT_EQ(result["writeResults"][2]["updateTime"], result["commitTime"]) << "a delete's result is the commit time";

  const Reply query = post(kDocuments + "/HAULVANE/c1:runQuery",
                           {{"structuredQuery", {{"from", {{{"collectionId", "APP_LEDGER_MASTER"}}}}}}});
  ASSERT_EQ(query.status, 200) << query.body.dump();
  // Keyed by the full document name, root included, which is why the lookup below puts kRoot
  // before the path.
  std::map<std::string, std::string> queried;
  for (const json& entry : query.body) {
    // Reply entries that carry no document are passed over.
    if (entry.contains("document")) queried[entry["document"]["name"]] = entry["document"]["updateTime"];
  }
  for (const std::size_t i : {0, 1, 3}) {
    // The index is the position in the write results. Position 2 is the delete, checked above, so
    // result 3 belongs to the third path.
    const std::string& path = written[i == 3 ? 2 : i];
    const json document = *read(path);
    const std::string reported = document["updateTime"];
    EXPECT_EQ(reported, result["writeResults"][i]["updateTime"]) << path;
    // The stamp is in milliseconds and the update time in microseconds: 1700000000123 becomes
    // 1700000000123000 before it is formatted.
    EXPECT_EQ(reported, rfc3339(number(document["fields"]["updateOn"]) * 1000)) << path;
    // A document made by the write was made at that version.
    EXPECT_EQ(document["createTime"], reported) << path;
    // The query covers only the ledger collection, so the company document is not among its
    // results.
    if (i < 2) {
      // If the query left a document out, the map gives an empty string here and the comparison
      // fails.
      EXPECT_EQ(queried[kRoot + "/" + path], reported) << path;
    }
  }
  // Writes of one commit do not share a stamp; they get rising ones in the order in which they
  // were sent.
  EXPECT_LT(number((*read(written[0]))["fields"]["updateOn"]), number((*read(written[1]))["fields"]["updateOn"]));
}

TEST_F(WriteConditionsTest, ADocumentFromBeforeStampedVersionsKeepsItsVersionUntilWritten) {
  // Written by an older store: its update time is a commit time, its updateOn the client's.
  const std::string path = kLedgers + "/old";
  {
    // The row goes in by SQL, past the store's commit path, because a commit would give it a stamp
    // and a matching update time. The inner block lets go of the connection before the store is
    // used again.
    auto connection = services_.pool->acquire();
    ASSERT_TRUE(connection);
    ASSERT_TRUE((*connection)->execute(
        "INSERT INTO documents (collection, id, fields, update_on, create_time, update_time) VALUES "
        "('HAULVANE/c1/APP_LEDGER_MASTER', 'old', '{\"updateOn\":{\"integerValue\":\"1700000000123\"}}', "
        "1700000000123, 1700000000123456, 1700000000654321)"));
  }
  // The stored update time 1700000000654321 as text. The row's updateOn falls in the same second
  // but at .123, so the fraction tells which of the two is reported.
  const std::string old = "2023-11-14T22:13:20.654321Z";
  EXPECT_EQ(versionOf(path), old);
  // The row's updateOn turned into a time is not its version, so a condition built from it is
  // refused.
  EXPECT_EQ(commit({when(update(path, {{"ledgerName", text("x")}}), {{"updateTime", rfc3339(1700000000123000)}})}).status,
            400);
  commitOk({when(update(path, {{"ledgerName", text("new")}}), {{"updateTime", old}})});
  const json document = *read(path);
  // From its first write through the store on, the document follows the stamp rule like any other.
  EXPECT_EQ(document["updateTime"], rfc3339(number(document["fields"]["updateOn"]) * 1000));
  // The new version must lie after the old one, or a client holding the old version could match
  // again.
  EXPECT_GT(micros(document["updateTime"]), micros(old));
  EXPECT_EQ(commit({when(update(path, {{"ledgerName", text("again")}}), {{"updateTime", old}})}).code(),
            "FAILED_PRECONDITION");
}

// Writers race on one document: each of them sends one commit, all at once.
std::vector<Reply> race(int writers,
                        const std::function<std::vector<json>(int writer)>& writesOf,
                        const std::function<Reply(const std::vector<json>& writes, int writer)>& send) {
  // Sized before the threads start, so that each writes only to its own slot and no lock is
  // needed.
  std::vector<Reply> replies(static_cast<std::size_t>(writers));
  // The latch opens only when as many threads as it was made for have arrived, so its count must
  // equal the number started below; with fewer, they would wait for ever.
  std::latch start(writers);
  std::vector<std::thread> threads;
  for (int w = 0; w < writers; ++w) {
    // The writer's number is captured by value because the loop goes on changing it. The rest is
    // captured by reference, which holds because the threads are joined before this function
    // returns. Both callbacks run on several threads at once.
    threads.emplace_back([&, w] {
      // Built before the latch, so that the time it takes does not spread out the sends.
      const std::vector<json> writes = writesOf(w);
      start.arrive_and_wait();
      replies[static_cast<std::size_t>(w)] = send(writes, w);
    });
  }
  for (auto& thread : threads) thread.join();
  return replies;
}

TEST_F(WriteConditionsTest, OfWritersRacingFromOneVersionExactlyOneGetsThrough) {
  constexpr int kWriters = 8;
  // Each writer commits as its own user, u0 to u7, so the stored creator can later be matched to
  // the winner.
  const auto send = [this](const std::vector<json>& writes, int w) { return commit(writes, "u" + std::to_string(w)); };

  const std::string path = kLedgers + "/contended";
  commitOk({update(path, {{"writer", text("none")}})});
  // Read once, before the race, so all eight writers make the same claim and the first commit to
  // be applied makes it false for the rest.
  const std::string version = versionOf(path);
  const auto atVersion = [&](int w) {
    return std::vector<json>{when(update(path, {{"writer", text(std::to_string(w))}}), {{"updateTime", version}})};
  };
  std::vector<Reply> replies = race(kWriters, atVersion, send);
  int winner = -1;
  for (int w = 0; w < kWriters; ++w) {
    const Reply& reply = replies[static_cast<std::size_t>(w)];
    if (reply.status == 200) {
      // Fails on a second success, because winner then already holds the first one's number.
      EXPECT_EQ(winner, -1) << "writers " << winner << " and " << w << " both got through";
      winner = w;
    } else {
      EXPECT_EQ(reply.status, 400) << reply.body.dump();
      EXPECT_EQ(reply.code(), "FAILED_PRECONDITION");
    }
  }
  ASSERT_NE(winner, -1);
  // The stored value must be that of the writer who was told it succeeded, not merely that of some
  // writer.
  EXPECT_EQ((*read(path))["fields"]["writer"], text(std::to_string(winner)));

  const std::string created = kLedgers + "/created-once";
  const auto makeIt = [&](int w) {
    return std::vector<json>{when(update(created, {{"writer", text(std::to_string(w))}}), {{"exists", false}})};
  };
  replies = race(kWriters, makeIt, send);
  // Reset for the second race, or its first success would be counted as a second one.
  winner = -1;
  for (int w = 0; w < kWriters; ++w) {
    const Reply& reply = replies[static_cast<std::size_t>(w)];
    if (reply.status == 200) {
      EXPECT_EQ(winner, -1) << "writers " << winner << " and " << w << " both made it";
      winner = w;
    } else {
      // The losers find the document already made, so they get the status for an existing
      // document, not the one for a version that does not match.
      EXPECT_EQ(reply.status, 409) << reply.body.dump();
      EXPECT_EQ(reply.code(), "ALREADY_EXISTS");
    }
  }
  ASSERT_NE(winner, -1);
  const json fields = (*read(created))["fields"];
  EXPECT_EQ(fields["writer"], text(std::to_string(winner)));
  // If writer 3 won, the creator must be "u3": a losing commit must leave no trace in the fields
  // the store fills in either.
  EXPECT_EQ(fields["createBy"], text("u" + std::to_string(winner)));
}

TEST_F(WriteConditionsTest, InOneGroupARefusedCommitFailsAloneAndTakesNoStamp) {
  const std::string kept = kLedgers + "/group-kept";
  commitOk({update(kept, {{"ledgerName", text("kept")}})});
  const std::string version = versionOf(kept);

  // Another writer of the database holds its write lock, so the store's commits queue up.
  auto blocker = services_.pool->acquire();
  ASSERT_TRUE(blocker);
  // An immediate transaction takes SQLite's write lock at once, without writing anything, so no
  // commit can go through until the rollback.
  ASSERT_TRUE((*blocker)->execute("BEGIN IMMEDIATE"));

  // Two commits whose preconditions hold: one is written alone, the other waits. Then a
  // commit whose precondition fails (after a write that would apply) waits behind it, and the
  // two are written together, as one group, the refused one last.
  const auto heldCommit = [&](const std::string& name) {
    return std::vector<json>{when(update(kLedgers + "/" + name, {{"ledgerName", text(name)}}), {{"exists", false}}),
                             update(kLedgers + "/" + name + "-line", {{"ledgerName", text(name)}})};
  };
  std::vector<Reply> replies(3);
  std::vector<std::thread> threads;
  // Either of these two may be taken up first, so the checks below must not depend on their order.
  threads.emplace_back([&] { replies[0] = commit(heldCommit("s1")); });
  threads.emplace_back([&] { replies[1] = commit(heldCommit("s2")); });
  while (services_.documents->waitingCommits() < 1) std::this_thread::yield();
  threads.emplace_back([&] {
    // The first write has no condition and would use a stamp if applied alone. The second asks for
    // a version one millisecond too old, which refuses both.
    replies[2] = commit({update(kLedgers + "/refused", {{"ledgerName", text("refused")}}),
                         when(update(kept, {{"ledgerName", text("refused")}}),
                              {{"updateTime", rfc3339(micros(version) - 1000)}})});
  });
  while (services_.documents->waitingCommits() < 2) std::this_thread::yield();
  // Released only once two commits wait, so that they can be taken together, and before the joins,
  // since the threads cannot finish while the lock is held.
  ASSERT_TRUE((*blocker)->execute("ROLLBACK"));
  for (auto& thread : threads) thread.join();

  EXPECT_EQ(replies[2].status, 400) << replies[2].body.dump();
  EXPECT_EQ(replies[2].code(), "FAILED_PRECONDITION");
  EXPECT_FALSE(read(kLedgers + "/refused"));
  EXPECT_EQ((*read(kept))["fields"]["ledgerName"], text("kept"));
  EXPECT_EQ(versionOf(kept), version);
  // The larger of both commits' last stamps, because it is not fixed which of them was written
  // later.
  std::int64_t highest = 0;
  for (const std::size_t i : {0, 1}) {
    ASSERT_EQ(replies[i].status, 200) << replies[i].body.dump();
    const std::string name = i == 0 ? "s1" : "s2";
    const std::int64_t made = number((*read(kLedgers + "/" + name))["fields"]["updateOn"]);
    const std::int64_t line = number((*read(kLedgers + "/" + name + "-line"))["fields"]["updateOn"]);
    // The two writes of one commit take neighbouring stamps, so nothing from another commit came
    // between them.
    EXPECT_EQ(line, made + 1) << name;
    highest = std::max(highest, line);
  }
  // The refused commit, written after the other in its group, left no stamp behind.
  EXPECT_EQ(lastStamp(), highest);
}

}  // namespace
}  // namespace haulvane::server::http
