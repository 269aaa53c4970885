// The document store's persistence: documents by collection path and id, their fields as the
// client's JSON text (returned byte for byte as stored), and their numeric `updateOn` in an
// indexed column so that "changed since" queries stay fast in large collections.
//
// The documents of a company ("HAULVANE/{company}" and everything below it) have three fields
// that the store sets itself, whatever the writing client sent:
// - `updateOn`: every computer pulls "what changed after the last stamp I applied", which
//   loses changes as soon as stamps come from clocks that disagree or from writes that become
//   visible in another order than their stamps. The store assigns each such write a stamp
//   inside its serialised write transaction, strictly above every stamp assigned before
//   (max(previous + 1, now in ms)), so stamps grow in the order writes become visible to
//   queries, whatever any client's clock says.
// - `createOn` (the store's time in ms when the document was made) and `createBy` (the user
//   whose write made it): set when a write creates the document and kept as they are by every
//   later write of it, so no client can back-date a record or put it in another's name.
// Such a document's update time (its version, which a write's precondition names) is its
// stamp in microseconds, so a computer knows the version of each record from its `updateOn`.
#pragma once

#include <array>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "cloudstore/document_name.h"
#include "cloudstore/query.h"
#include "cloudstore/value.h"
#include "result.h"
#include "storage/database.h"

namespace haulvane::server::cloudstore {

inline constexpr const char* kRootCollection = "HAULVANE";
inline constexpr const char* kCreatedOnField = "createOn";
inline constexpr const char* kCreatedByField = "createBy";

// Whether documents of `collection` are a company's, with fields the store sets itself: the
// company documents of the application's root and every collection below one.
bool storeOwnsFields(std::string_view collection);

// What must hold of the stored document for a write to be applied (the protocol's
// `currentDocument`), checked inside the write transaction, so nothing comes between.
struct Precondition {
  enum class Kind { exists, missing, updatedAt };
  Kind kind = Kind::exists;
  // updatedAt: the document's update time must be exactly this instant.
  std::int64_t updateMicros = 0;
  // A time given finer than microseconds (nanoseconds beyond them) is no stored update time.
  bool finerThanMicros = false;
};

struct DocumentWrite {
  DocumentKey key;
  // The new field map; nothing deletes the document.
  std::optional<nlohmann::json> fields;
  // The number in the field `updateOn`, when it holds one (for a company's document, the stamp
  // is set at commit and replaces whatever the client sent).
  std::optional<Number> updateOn;
  // A company's document: `updateOn`, `createOn` and `createBy` are set by the store.
  bool storeOwned = false;
  // The top-level fields an update changes (the protocol's `updateMask`): each named field is
  // set from `fields`, or removed when `fields` lacks it; the others stay as stored. Without a
  // mask the update replaces the whole document.
  std::optional<std::vector<std::string>> mask;
  std::optional<Precondition> precondition;

  // Replaces the whole document (creating it when missing) with `fields`, a field map that
  // has been checked with checkFields.
  static DocumentWrite replace(DocumentKey key, const nlohmann::json& fields);
  // Changes the fields named in `mask` only (creating the document when missing).
  static DocumentWrite patch(DocumentKey key, const nlohmann::json& fields, std::vector<std::string> mask);
  static DocumentWrite remove(DocumentKey key);
};

struct StoredDocument {
  DocumentKey key;
  std::string fields;  // JSON text of the field map
  std::int64_t createMicros = 0;
  // The document's version as reported to clients: for a company's document written by this
  // store, its stamp (`updateOn`) in microseconds; for any other, the time of its last commit.
  std::int64_t updateMicros = 0;
};

struct Committed {
  std::int64_t commitTime = 0;  // microseconds since the Unix epoch
  // The update time each write gave its document, in the order of the writes (a delete's is
  // the commit time).
  std::vector<std::int64_t> updateTimes;
};

// One of consecutive ranges of a collection's document ids, with a digest of what it holds.
struct IdRange {
  std::string from;  // the first id of the range ("" from the start)
  std::string to;    // the id after the range ("" to the end)
  std::int64_t count = 0;
  std::array<unsigned char, 32> digest{};
  // The documents of a range of at most one, so that a client can tell which of them differs.
  struct Entry {
    std::string id;
    std::optional<Number> updateOn;
    std::int64_t updateMicros = 0;
  };
  std::vector<Entry> documents;
};

class DocumentStore {
 public:
  // Creates the store's tables in the pool's database when they are missing.
  static Result<std::unique_ptr<DocumentStore>> open(std::shared_ptr<ConnectionPool> pool);

  // Applies every write atomically and returns once it is on disk; the result is the commit
  // time and each write's new update time. Writes of a company's documents get consecutive
  // stamps in the order given (a stamp above the document's current version as well, so a
  // document's version never repeats); their update time is the stamp in microseconds. Those
  // that create one get `createBy` = `writerId` (the signed-in user; the server's own writes
  // name what wrote them). When a write's precondition does not hold, nothing of the commit is
  // applied and the error says why (400 FAILED_PRECONDITION, 404 or 409, as the hosted store).
  //
  // Commits that arrive while another is being written are grouped: the next caller to find
  // the store free takes every waiting commit and writes them in one transaction with one sync
  // of the log (the sync dominates a durable commit's cost), each in a savepoint of its own,
  // so a failing commit is rolled back alone and fails only its own caller. Each caller is
  // answered only after the group's COMMIT has returned.
  Result<Committed> commit(const std::vector<DocumentWrite>& writes, std::string_view writerId = {});

  // How many commits wait for the group being written; they will be written as one group.
  std::size_t waitingCommits();

  // The last `updateOn` the store assigned (0 before the first).
  Result<std::int64_t> lastStamp();

  // One entry per key, in the same order: the document, or nothing when it does not exist.
  Result<std::vector<std::optional<StoredDocument>>> get(const std::vector<DocumentKey>& keys);

  Result<std::vector<StoredDocument>> query(const QueryPlan& plan);

  // How many documents the query would return (its limit and offset included), counted by the
  // index without reading the documents.
  Result<std::int64_t> count(const QueryPlan& plan);

  // The documents of `collection` with from <= id < to ("" leaves that end open), in id order
  // (bytes of the UTF-8), split into at most `buckets` consecutive ranges of about equal count
  // that together cover [from, to): one range when there is no document. Each range's digest
  // is the SHA-256 of, for each of its documents in order, "<bytes of id>:<id>:<update time in
  // microseconds>\n". Reads the ranges of the primary key only, in one read transaction.
  Result<std::vector<IdRange>> digest(const std::string& collection, const std::string& from,
                                      const std::string& to, int buckets);

 private:
  struct PendingCommit {
    const std::vector<DocumentWrite>* writes;
    std::string_view writerId;
    std::optional<Result<Committed>> result;  // set under queueMutex_
  };

  explicit DocumentStore(std::shared_ptr<ConnectionPool> pool) : pool_(std::move(pool)) {}
  // Writes a group of commits in one transaction; one result per commit, in order.
  std::vector<Result<Committed>> commitGroup(const std::vector<PendingCommit*>& group);

  std::shared_ptr<ConnectionPool> pool_;
  std::mutex queueMutex_;
  std::condition_variable groupDone_;
  std::deque<PendingCommit*> pending_;
  bool writing_ = false;
};

}  // namespace haulvane::server::cloudstore
