// The digest of a collection's id ranges, over HTTP: the ranges tile the requested ids in
// about equal counts, each digest is what a computer computes from the versions it holds (so
// a range that differs shows where), ranges of at most one document name it, and only the
// caller's company is answered.
#include <gtest/gtest.h>
#include <sodium.h>

#include <map>
#include <string>
#include <vector>

#include "served_store.h"

namespace haulvane::server::http {
namespace {

// Checks the digest endpoint by working out its answer independently and comparing the two. The
// fixture's `digest` sends the request for one span of ids, `versionsOf` reads the stored versions
// back, and `digestOf` turns ids and versions into the hex text the server should have sent.
// Versions have to be read after the commit under test, because the digest covers update times
// that a later write replaces. The remaining tests pin the edges: a collection with no documents,
// a caller from another company, and malformed requests.
const std::string kDigest = kDocuments + "/HAULVANE/c1:digest";

// SHA-256 over "<bytes of id>:<id>:<update time in microseconds>\n" of each document, in id
// order, as a client computes it from the ids and versions it holds.
std::string digestOf(const std::vector<std::string>& ids, const std::map<std::string, std::string>& versions) {
  // The lines are fed to the hash one at a time, so the ids must come already sorted: another
  // order gives another digest. An id without a version makes `at` throw. With no ids, the result
  // is the hash of zero bytes.
  crypto_hash_sha256_state state;
  crypto_hash_sha256_init(&state);
  for (const std::string& id : ids) {
    // The length prefix keeps the end of an id unambiguous even if it contains a colon. The id d00
    // gives "3:d00:" followed by its microseconds and a newline.
    const std::string line = std::to_string(id.size()) + ":" + id + ":" + std::to_string(micros(versions.at(id))) + "\n";
    crypto_hash_sha256_update(&state, reinterpret_cast<const unsigned char*>(line.data()), line.size());
  }
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256_final(&state, digest);
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (const unsigned char byte : digest) {
    // High half first, so the byte 0xe3 becomes "e3"; a byte below 16 keeps its leading zero.
    hex += kDigits[byte >> 4];
    hex += kDigits[byte & 0x0F];
  }
  return hex;
}

class RangeDigestTest : public ServedStoreTest {
 protected:
  Reply digest(const std::string& from, const std::string& to, int buckets, const std::string& company = "c1") const {
    return post(kDigest, {{"collection", "APP_LEDGER_MASTER"}, {"from", from}, {"to", to}, {"buckets", buckets}}, "u1",
                company);
  }

  // The version of each of the ledgers, as batchGet reports it.
  std::map<std::string, std::string> versionsOf(const std::vector<std::string>& ids) const {
    std::map<std::string, std::string> versions;
    for (const std::string& id : ids) versions[id] = versionOf(kLedgers + "/" + id);
    return versions;
  }
};

TEST_F(RangeDigestTest, RangesTileTheIdsAndEachDigestIsWhatAComputerHoldingThemComputes) {
  std::vector<std::string> ids;
  std::vector<json> writes;
  for (int i = 0; i < 10; ++i) {
    // One digit after "d0" keeps the order of insertion equal to id order; an eleventh id, "d010",
    // would sort between d01 and d02.
    ids.push_back("d0" + std::to_string(i));
    writes.push_back(update(kLedgers + "/" + ids.back(), {{"ledgerName", text(ids.back())}}));
  }
  // Documents the digest must not count: a collection whose name the table's begins, a
  // collection below one of its documents, and the same table of another company.
  writes.push_back(update(kLedgers + "_OLD/d05", {{"ledgerName", text("old")}}));
  writes.push_back(update(kLedgers + "/d01/LINES/l1", {{"ledgerName", text("line")}}));
  commitOk(writes);
  // A separate commit as company c2, reusing the id d05 so that a mix-up of companies would change
  // a count.
  ASSERT_EQ(post(kDocuments + ":commit", {{"writes", json::array({update("HAULVANE/c2/APP_LEDGER_MASTER/d05", json::object())})}}, "k", "c2").status,
            200);
  std::map<std::string, std::string> versions = versionsOf(ids);

  // An expected range: `from` is included, `to` is not, and an empty bound is open on that side.
  struct Range {
    std::string from;
    std::string to;
    std::vector<std::string> ids;
  };
  struct Case {
    std::string from;
    std::string to;
    int buckets;
    std::vector<Range> ranges;
  };
  // Ten ids in 3 buckets split 3, 3, 4. Each inner bound is the first id of the next range, while
  // the outer bounds are the requested ones, even where no document has that id: d035 stays the
  // start though d04 is the first id found. Fewer ids than buckets give one range per id, so 256
  // buckets over d08 and d09 give two ranges; no ids give one empty range.
  const std::vector<Case> cases{
      {"", "", 3, {{"", "d03", {"d00", "d01", "d02"}}, {"d03", "d06", {"d03", "d04", "d05"}},
                   {"d06", "", {"d06", "d07", "d08", "d09"}}}},
      {"", "", 1, {{"", "", ids}}},
      {"d02", "d05", 2, {{"d02", "d03", {"d02"}}, {"d03", "d05", {"d03", "d04"}}}},
      {"d08", "", 256, {{"d08", "d09", {"d08"}}, {"d09", "", {"d09"}}}},
      {"d035", "d07", 5, {{"d035", "d05", {"d04"}}, {"d05", "d06", {"d05"}}, {"d06", "d07", {"d06"}}}},
      {"", "d00", 4, {{"", "d00", {}}}},
      {"d05", "d05", 2, {{"d05", "d05", {}}}},
  };
  // Captures by reference, so it uses the versions as they are when called, including those read
  // again after the later commit. A failed ASSERT leaves only this lambda, and the next case still
  // runs.
  const auto check = [&](const Case& c) {
    const std::string what = "[" + c.from + ", " + c.to + ") in " + std::to_string(c.buckets);
    const Reply reply = digest(c.from, c.to, c.buckets);
    ASSERT_EQ(reply.status, 200) << what << ": " << reply.body.dump();
    const json& ranges = reply.body["buckets"];
    ASSERT_EQ(ranges.size(), c.ranges.size()) << what << ": " << reply.body.dump();
    for (std::size_t i = 0; i < c.ranges.size(); ++i) {
      const Range& expected = c.ranges[i];
      const json& range = ranges[i];
      EXPECT_EQ(range["from"], expected.from) << what << " range " << i;
      EXPECT_EQ(range["to"], expected.to) << what << " range " << i;
      EXPECT_EQ(range["count"], expected.ids.size()) << what << " range " << i;
      EXPECT_EQ(range["digest"], digestOf(expected.ids, versions)) << what << " range " << i;
      // A range of several documents must not list them; an empty one goes on below and must carry
      // three empty arrays.
      if (expected.ids.size() > 1) {
        EXPECT_FALSE(range.contains("ids")) << what << " range " << i;
        continue;
      }
      json updateOn = json::array();
      json updateTimes = json::array();
      for (const std::string& id : expected.ids) {
        // The writes sent only ledgerName, so the expected updateOn is taken from the stored
        // document.
        updateOn.push_back(number((*read(kLedgers + "/" + id))["fields"]["updateOn"]));
        updateTimes.push_back(versions.at(id));
      }
      EXPECT_EQ(range["ids"], json(expected.ids)) << what << " range " << i;
      EXPECT_EQ(range["updateOn"], updateOn) << what << " range " << i;
      EXPECT_EQ(range["updateTimes"], updateTimes) << what << " range " << i;
    }
  };
  for (const Case& c : cases) check(c);

  // A change shows in the digest of its own range only; a delete in its range's count.
  const Reply before = digest("", "", 3);
  // d04 lies in the second range and d07 in the third, so the first range is left untouched.
  commitOk({update(kLedgers + "/d04", {{"ledgerName", text("changed")}}), removal(kLedgers + "/d07")});
  const Reply after = digest("", "", 3);
  ASSERT_EQ(after.status, 200);
  EXPECT_EQ(after.body["buckets"][0]["digest"], before.body["buckets"][0]["digest"]);
  EXPECT_NE(after.body["buckets"][1]["digest"], before.body["buckets"][1]["digest"]);
  // Nine documents now split 3, 3, 3, which leaves the first two ranges with the same ids as
  // before.
  EXPECT_EQ(after.body["buckets"][1]["count"], 3);
  // Index 7 is d07, as the ids were added in order from d00.
  ids.erase(ids.begin() + 7);
  // Read again because the commit gave d04 a new update time.
  versions = versionsOf(ids);
  check({"", "", 3, {{"", "d03", {"d00", "d01", "d02"}}, {"d03", "d06", {"d03", "d04", "d05"}},
                     {"d06", "", {"d06", "d08", "d09"}}}});
}

TEST_F(RangeDigestTest, AnEmptyCollectionIsOneEmptyRange) {
  // Leaving out both bounds means the whole collection, and 16 buckets still yield a single range.
  const Reply reply = post(kDigest, {{"collection", "NOTHING_HERE"}, {"buckets", 16}});
  ASSERT_EQ(reply.status, 200) << reply.body.dump();
  // The digest is SHA-256 of no input, which `digestOf` also gives for an empty list.
  const json expected = json::array({{{"from", ""},
                                      {"to", ""},
                                      {"count", 0},
                                      {"digest", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
                                      {"ids", json::array()},
                                      {"updateOn", json::array()},
                                      {"updateTimes", json::array()}}});
  EXPECT_EQ(reply.body["buckets"], expected);
}

TEST_F(RangeDigestTest, OnlyTheCallersCompanyIsAnswered) {
  commitOk({update(kLedgers + "/a", {{"ledgerName", text("a")}})});
  // The path names company c1 while the caller belongs to c2.
  const Reply other = digest("", "", 4, "c2");
  EXPECT_EQ(other.status, 403) << other.body.dump();
  EXPECT_EQ(other.code(), "PERMISSION_DENIED");
  // Asks at the root, above any one company's documents.
  const Reply root = post(kDocuments + ":digest", {{"collection", "HAULVANE"}, {"buckets", 1}});
  EXPECT_EQ(root.status, 403) << root.body.dump();
  // The same request from c1 succeeds, so the refusal came from the caller's company and not from
  // the request.
  EXPECT_EQ(digest("", "", 4).body["buckets"][0]["count"], 1);
}

TEST_F(RangeDigestTest, ARequestOfTheWrongShapeIsRefused) {
  // Each body is wrong in one respect. The limits meet the accepted cases above: 256 buckets pass
  // and 257 do not, and equal bounds pass while m to c does not. That "T" holds no documents is
  // not the cause, since an empty collection is answered with 200.
  const std::vector<std::pair<const char*, json>> cases{
      {"no collection", {{"buckets", 2}}},
      {"a collection path", {{"collection", "APP_LEDGER_MASTER/a/LINES"}, {"buckets", 2}}},
      {"a collection as a number", {{"collection", 5}, {"buckets", 2}}},
      {"no buckets", {{"collection", "T"}}},
      {"no bucket", {{"collection", "T"}, {"buckets", 0}}},
      {"too many buckets", {{"collection", "T"}, {"buckets", 257}}},
      {"a fraction of buckets", {{"collection", "T"}, {"buckets", 1.5}}},
      {"buckets as text", {{"collection", "T"}, {"buckets", "4"}}},
      {"a bound as a number", {{"collection", "T"}, {"buckets", 4}, {"from", 3}}},
      {"a bound that is no id", {{"collection", "T"}, {"buckets", 4}, {"to", "a/b"}}},
      {"the end before the start", {{"collection", "T"}, {"buckets", 4}, {"from", "m"}, {"to", "c"}}},
      {"a list for a body", json::array({"T"})},
  };
  for (const auto& [what, body] : cases) {
    const Reply reply = post(kDigest, body);
    EXPECT_EQ(reply.status, 400) << what << ": " << reply.body.dump();
    EXPECT_EQ(reply.code(), "INVALID_ARGUMENT") << what;
  }
}

}  // namespace
}  // namespace haulvane::server::http
