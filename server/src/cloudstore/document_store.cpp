#include "cloudstore/document_store.h"

#include "clock.h"

#include <sodium.h>
#include <sqlite3.h>

#include <algorithm>

#include "cloudstore/value.h"
#include "quoted.h"

namespace haulvane::server::cloudstore {
namespace {

// update_on has no declared type, so each value keeps its storage class (INTEGER or REAL) and
// SQLite compares the two numerically, exactly.
constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS documents (
  collection TEXT NOT NULL,
  id TEXT NOT NULL,
  fields TEXT NOT NULL,
  update_on,
  create_time INTEGER NOT NULL,
  update_time INTEGER NOT NULL,
  PRIMARY KEY (collection, id)
) WITHOUT ROWID;
CREATE INDEX IF NOT EXISTS documents_by_update_on ON documents (collection, update_on, id);
CREATE TABLE IF NOT EXISTS store_clock (
  id INTEGER PRIMARY KEY CHECK (id = 1),
  last_stamp INTEGER NOT NULL
);
)sql";

// A store that already holds documents (written before the store assigned stamps, with the
// clients' own times) starts its stamps above the highest of them, so that no computer whose
// cursor has already passed those times misses a later write. The range on `collection`
// covers exactly the paths that begin with "HAULVANE/" ('0' follows '/'); the company
// documents themselves are in "HAULVANE".
constexpr const char* kStartClock = R"sql(
INSERT OR IGNORE INTO store_clock (id, last_stamp)
SELECT 1, COALESCE(CAST(MAX(update_on) AS INTEGER), 0) FROM documents
WHERE collection = 'HAULVANE' OR (collection >= 'HAULVANE/' AND collection < 'HAULVANE0');
)sql";

// A company document's update time is its stamp in microseconds, reported in RFC 3339: the
// last stamp is the last millisecond of the year 9999.
constexpr std::int64_t kLastPossibleStamp = 253'402'300'799'999;

void bindNumber(Statement& statement, int index, const std::optional<Number>& number) {
  if (!number) {
    statement.bindNull(index);
  } else if (std::holds_alternative<std::int64_t>(*number)) {
    statement.bind(index, std::get<std::int64_t>(*number));
  } else {
    statement.bind(index, std::get<double>(*number));
  }
}

Result<std::int64_t> readLastStamp(Connection& connection) {
  auto select = connection.cached("SELECT last_stamp FROM store_clock WHERE id = 1");
  if (!select) return select.error();
  auto row = (*select)->step();
  if (!row) return row.error();
  return *row ? (*select)->integer(0) : 0;
}

constexpr const char* kRemove = "DELETE FROM documents WHERE collection = ? AND id = ?";
// What a write may need of the stored document: its version (for a precondition), what a
// later write of a company's document keeps (the stored `createOn` and `createBy` as the JSON
// text of their values, NULL when the document lacks them, and when the store made it), and
// its fields (for a mask).
constexpr const char* kCurrent =
    "SELECT update_time, create_time, json_extract(fields, '$.createOn'), "
    "json_extract(fields, '$.createBy'), fields FROM documents WHERE collection = ? AND id = ?";
constexpr const char* kUpsert =
    "INSERT INTO documents (collection, id, fields, update_on, create_time, update_time) "
    "VALUES (?, ?, ?, ?, ?, ?) ON CONFLICT (collection, id) DO UPDATE SET "
    "fields = excluded.fields, update_on = excluded.update_on, "
    "update_time = excluded.update_time";

StoredDocument readDocument(const Statement& row, const std::string& collection) {
  return {{collection, row.text(0)}, row.text(1), row.integer(2), row.integer(3)};
}

}  // namespace

bool storeOwnsFields(std::string_view collection) {
  // "HAULVANE" (whose documents are the companies) or "HAULVANE/{company}/{table}...": the
  // root, a company and at least one more segment.
  if (collection == kRootCollection) return true;
  const std::string root = std::string(kRootCollection) + "/";
  if (!collection.starts_with(root)) return false;
  const auto companyEnd = collection.find('/', root.size());
  return companyEnd != std::string_view::npos && companyEnd > root.size();
}

DocumentWrite DocumentWrite::replace(DocumentKey key, const nlohmann::json& fields) {
  const bool stamped = storeOwnsFields(key.collection);
  const auto updateOn = fields.find(kIndexedField);
  DocumentWrite write;
  write.key = std::move(key);
  write.fields = fields;
  write.updateOn = stamped || updateOn == fields.end() ? std::nullopt : numberOf(*updateOn);
  write.storeOwned = stamped;
  return write;
}

DocumentWrite DocumentWrite::patch(DocumentKey key, const nlohmann::json& fields, std::vector<std::string> mask) {
  DocumentWrite write = replace(std::move(key), fields);
  write.mask = std::move(mask);
  return write;
}

DocumentWrite DocumentWrite::remove(DocumentKey key) {
  DocumentWrite write;
  write.key = std::move(key);
  return write;
}

Result<std::unique_ptr<DocumentStore>> DocumentStore::open(std::shared_ptr<ConnectionPool> pool) {
  auto connection = pool->acquire();
  if (!connection) return connection.error();
  if (auto created = (*connection)->execute(kSchema); !created) return created.error();
  if (auto started = (*connection)->execute(kStartClock); !started) return started.error();
  return std::unique_ptr<DocumentStore>(new DocumentStore(std::move(pool)));
}

Result<Committed> DocumentStore::commit(const std::vector<DocumentWrite>& writes,
                                        std::string_view writerId) {
  PendingCommit mine{&writes, writerId, std::nullopt};
  std::unique_lock lock(queueMutex_);
  pending_.push_back(&mine);
  while (!mine.result) {
    if (writing_) {
      groupDone_.wait(lock);
      continue;
    }
    // The store is free: write every commit waiting now (this one among them) as one group.
    writing_ = true;
    std::vector<PendingCommit*> group(pending_.begin(), pending_.end());
    pending_.clear();
    lock.unlock();
    std::vector<Result<Committed>> results = commitGroup(group);
    lock.lock();
    for (std::size_t i = 0; i < group.size(); ++i) group[i]->result.emplace(std::move(results[i]));
    writing_ = false;
    // The waiters are woken once the lock is free, so that none wakes only to wait for it.
    lock.unlock();
    groupDone_.notify_all();
    return std::move(*mine.result);
  }
  return std::move(*mine.result);
}

namespace {

struct CommitStatements {
  Statement& upsert;
  Statement& remove;
  Statement& current;
};

nlohmann::json integerValue(std::int64_t number) { return {{"integerValue", std::to_string(number)}}; }

// The stored document as a write sees it inside the write transaction.
struct CurrentDocument {
  std::int64_t updateMicros = 0;
  std::int64_t createMicros = 0;
  std::optional<nlohmann::json> createdOn;
  std::optional<nlohmann::json> createdBy;
  std::string fields;  // read only for a masked write
};

Result<std::optional<CurrentDocument>> readCurrent(Statement& select, const DocumentKey& key, bool withFields) {
  select.reset();
  select.bind(1, key.collection).bind(2, key.id);
  auto row = select.step();
  if (!row) return row.error();
  if (!*row) return std::optional<CurrentDocument>();
  // Stored fields are checked Values, each a JSON object.
  const auto stored = [&](int column) -> std::optional<nlohmann::json> {
    if (select.isNull(column)) return std::nullopt;
    nlohmann::json value = nlohmann::json::parse(select.text(column), nullptr, false);
    if (!value.is_object()) return std::nullopt;
    return value;
  };
  CurrentDocument current{select.integer(0), select.integer(1), stored(2), stored(3), {}};
  if (withFields) current.fields = select.text(4);
  select.reset();
  return std::optional(std::move(current));
}

// Why the write's precondition refuses it, or nothing when it holds. The message names the
// document, as the first refused write of a commit is all a client is told about.
std::optional<Error> refusal(const Precondition& precondition, const DocumentKey& key,
                             const std::optional<CurrentDocument>& current) {
  const std::string document = "the document " + excerpt(key.path(), kMaxQuotedBytes);
  switch (precondition.kind) {
    case Precondition::Kind::exists:
      if (!current) return notFound(document + " does not exist");
      break;
    case Precondition::Kind::missing:
      if (current) return alreadyExists(document + " already exists");
      break;
    case Precondition::Kind::updatedAt:
      if (!current) return failedPrecondition(document + " does not exist, so it is not at the given version");
      if (precondition.finerThanMicros || current->updateMicros != precondition.updateMicros) {
        return failedPrecondition(document + " has changed since the given version");
      }
      break;
  }
  return std::nullopt;
}

// The stored fields with the masked ones set or removed as the write says.
Result<nlohmann::json> maskedFields(const DocumentWrite& write, const std::optional<CurrentDocument>& current) {
  nlohmann::json fields = nlohmann::json::object();
  if (current) {
    fields = nlohmann::json::parse(current->fields, nullptr, false);
    if (!fields.is_object()) return internalError("the stored fields of a document are damaged");
  }
  for (const std::string& name : *write.mask) {
    const auto given = write.fields->find(name);
    if (given != write.fields->end()) {
      fields[name] = *given;
    } else {
      fields.erase(name);
    }
  }
  return fields;
}

// Sets the fields the store keeps on a company's document: `createOn` and `createBy` as the
// stored document has them (read inside the write transaction, so no other write comes
// between), or, when the write creates the document, the commit's time and the writer.
void setCreation(const std::optional<CurrentDocument>& current, std::int64_t commitTime,
                 std::string_view writerId, nlohmann::json& fields) {
  if (!current) {
    fields[kCreatedOnField] = integerValue(commitTime / 1000);
    fields[kCreatedByField] = {{"stringValue", std::string(writerId)}};
    return;
  }
  // A document written before the store kept these fields may lack them: its creation time is
  // the store's own record of it, and a creator it never named stays unnamed.
  fields[kCreatedOnField] = current->createdOn ? *current->createdOn : integerValue(current->createMicros / 1000);
  if (current->createdBy) {
    fields[kCreatedByField] = *current->createdBy;
  } else {
    fields.erase(kCreatedByField);
  }
}

// One commit's writes on an open transaction; `stamp` is the last stamp assigned and moves on
// with each write of a company's document. Each write's new update time is added to
// `updateTimes`.
Result<Done> applyWrites(const CommitStatements& statements, const std::vector<DocumentWrite>& writes,
                         std::string_view writerId, std::int64_t commitTime, std::int64_t& stamp,
                         std::vector<std::int64_t>& updateTimes) {
  const std::int64_t nowMs = commitTime / 1000;
  for (const DocumentWrite& write : writes) {
    std::optional<CurrentDocument> current;
    if (write.precondition || write.mask || write.storeOwned) {
      auto read = readCurrent(statements.current, write.key, write.mask.has_value());
      if (!read) return read.error();
      current = std::move(*read);
    }
    if (write.precondition) {
      if (auto refused = refusal(*write.precondition, write.key, current)) return *refused;
    }
    if (!write.fields) {
      Statement& remove = statements.remove;
      remove.reset();
      remove.bind(1, write.key.collection).bind(2, write.key.id);
      if (auto done = remove.run(); !done) return done.error();
      updateTimes.push_back(commitTime);
      continue;
    }
    nlohmann::json fields;
    if (write.mask) {
      auto masked = maskedFields(write, current);
      if (!masked) return masked.error();
      fields = std::move(*masked);
    } else {
      fields = *write.fields;
    }
    std::optional<Number> updateOn;
    std::int64_t updateMicros = commitTime;
    if (write.storeOwned) {
      setCreation(current, commitTime, writerId, fields);
      // Above the document's own version too (one written before versions were stamps has its
      // commit time), so that a version never comes back.
      const std::int64_t above = current ? current->updateMicros / 1000 + 1 : 0;
      const std::int64_t next = std::max({stamp + 1, nowMs, above});
      if (next > kLastPossibleStamp) return internalError("the store's stamps are used up");
      stamp = next;
      updateOn = Number(stamp);
      fields[kIndexedField] = integerValue(stamp);
      updateMicros = stamp * 1000;
    } else if (write.mask) {
      const auto found = fields.find(kIndexedField);
      if (found != fields.end()) updateOn = numberOf(*found);
    } else {
      updateOn = write.updateOn;
    }
    Statement& upsert = statements.upsert;
    upsert.reset();
    upsert.bind(1, write.key.collection).bind(2, write.key.id).bind(3, fields.dump());
    bindNumber(upsert, 4, updateOn);
    // The creation time is kept when the document exists (the upsert leaves it).
    upsert.bind(5, updateMicros).bind(6, updateMicros);
    if (auto done = upsert.run(); !done) return done.error();
    updateTimes.push_back(updateMicros);
  }
  return Done{};
}

}  // namespace

std::vector<Result<Committed>> DocumentStore::commitGroup(const std::vector<PendingCommit*>& group) {
  const auto failAll = [&](const Error& error) {
    return std::vector<Result<Committed>>(group.size(), Result<Committed>(error));
  };
  auto connection = pool_->acquire();
  if (!connection) return failAll(connection.error());
  Connection& db = **connection;
  // The statements of a group are the same every time; the connection keeps them prepared.
  auto remove = db.cached(kRemove);
  if (!remove) return failAll(remove.error());
  auto upsert = db.cached(kUpsert);
  if (!upsert) return failAll(upsert.error());
  auto current = db.cached(kCurrent);
  if (!current) return failAll(current.error());
  const CommitStatements statements{**upsert, **remove, **current};

  if (auto begun = db.runCached("BEGIN IMMEDIATE"); !begun) return failAll(begun.error());
  std::vector<Result<Committed>> results;
  results.reserve(group.size());
  // The write lock is held, so no other writer (another thread, or an admin command in its
  // own process) can take a stamp between this read and the update below.
  auto last = readLastStamp(db);
  if (!last) {
    (void)db.execute("ROLLBACK");
    return failAll(last.error());
  }
  std::int64_t stamp = *last;
  std::int64_t previousTime = 0;
  for (PendingCommit* commit : group) {
    // Taken inside the write lock, so commit times follow the order of the commits.
    const std::int64_t commitTime = std::max(nowMicros(), previousTime + 1);
    const std::int64_t stampBefore = stamp;
    if (auto saved = db.runCached("SAVEPOINT one_commit"); !saved) {
      results.emplace_back(saved.error());
      continue;
    }
    Committed committed{commitTime, {}};
    committed.updateTimes.reserve(commit->writes->size());
    auto applied = applyWrites(statements, *commit->writes, commit->writerId, commitTime, stamp,
                               committed.updateTimes);
    (*upsert)->reset();
    (*remove)->reset();
    (*current)->reset();
    if (!applied) {
      stamp = stampBefore;
      // Some failures (a full disk, an I/O error) end the whole transaction; then the
      // savepoint is gone and every commit of the group has failed with it.
      if (auto undone = db.execute("ROLLBACK TO one_commit"); !undone) {
        (void)db.execute("ROLLBACK");
        return failAll(applied.error());
      }
      (void)db.runCached("RELEASE one_commit");
      results.emplace_back(applied.error());
      continue;
    }
    (void)db.runCached("RELEASE one_commit");
    previousTime = commitTime;
    results.emplace_back(std::move(committed));
  }
  if (stamp != *last) {
    auto save = db.cached("UPDATE store_clock SET last_stamp = ? WHERE id = 1");
    if (!save) {
      (void)db.execute("ROLLBACK");
      return failAll(save.error());
    }
    (*save)->bind(1, stamp);
    if (auto saved = (*save)->run(); !saved) {
      (void)db.execute("ROLLBACK");
      return failAll(saved.error());
    }
  }
  // synchronous=FULL: the log is synced before COMMIT returns, once for the whole group.
  if (auto committed = db.runCached("COMMIT"); !committed) {
    (void)db.execute("ROLLBACK");
    return failAll(committed.error());
  }
  return results;
}

std::size_t DocumentStore::waitingCommits() {
  const std::lock_guard lock(queueMutex_);
  return pending_.size();
}

Result<std::int64_t> DocumentStore::lastStamp() {
  auto connection = pool_->acquire();
  if (!connection) return connection.error();
  return readLastStamp(**connection);
}

Result<std::vector<std::optional<StoredDocument>>> DocumentStore::get(
    const std::vector<DocumentKey>& keys) {
  auto connection = pool_->acquire();
  if (!connection) return connection.error();
  auto select = (*connection)->prepare(
      "SELECT id, fields, create_time, update_time FROM documents WHERE collection = ? AND id = ?");
  if (!select) return select.error();
  std::vector<std::optional<StoredDocument>> found;
  // One read transaction, so that every document comes from the same moment.
  if (auto begun = (*connection)->execute("BEGIN"); !begun) return begun.error();
  for (const DocumentKey& key : keys) {
    select->bind(1, key.collection).bind(2, key.id);
    auto row = select->step();
    if (!row) {
      (void)(*connection)->execute("ROLLBACK");
      return row.error();
    }
    found.push_back(*row ? std::optional(readDocument(*select, key.collection)) : std::nullopt);
    select->reset();
  }
  (void)(*connection)->execute("COMMIT");
  return found;
}

namespace {

// The plan's SELECT with `columns`, its bindings bound.
Result<Statement> preparePlan(Connection& connection, const QueryPlan& plan, const std::string& columns) {
  std::string sql = "SELECT " + columns + " FROM documents WHERE collection = ? AND " +
                    plan.condition + " ORDER BY " + plan.ordering;
  if (plan.limit || plan.offset > 0) sql += " LIMIT ? OFFSET ?";
  auto select = connection.prepare(sql);
  if (!select) return select.error();
  int index = 1;
  select->bind(index++, plan.collection);
  for (const Binding& binding : plan.bindings) {
    std::visit([&](const auto& value) { select->bind(index++, value); }, binding);
  }
  if (plan.limit || plan.offset > 0) {
    select->bind(index, plan.limit.value_or(-1));
    select->bind(index + 1, plan.offset);
  }
  return select;
}

}  // namespace

Result<std::int64_t> DocumentStore::count(const QueryPlan& plan) {
  auto connection = pool_->acquire();
  if (!connection) return connection.error();
  auto select = preparePlan(**connection, plan, "1");
  if (!select) return select.error();
  std::int64_t found = 0;
  for (;;) {
    auto row = select->step();
    if (!row) return row.error();
    if (!*row) break;
    ++found;
  }
  return found;
}

Result<std::vector<StoredDocument>> DocumentStore::query(const QueryPlan& plan) {
  auto connection = pool_->acquire();
  if (!connection) return connection.error();
  auto select = preparePlan(**connection, plan, "id, fields, create_time, update_time");
  if (!select) return select.error();
  std::vector<StoredDocument> documents;
  for (;;) {
    auto row = select->step();
    if (!row) return row.error();
    if (!*row) break;
    documents.push_back(readDocument(*select, plan.collection));
  }
  return documents;
}

namespace {

// What a digest covers of one document: "<bytes of id>:<id>:<update time in microseconds>\n"
// (the length keeps any id, one with ':' or a line break included, from running into the next).
void addToDigest(crypto_hash_sha256_state& state, const std::string& id, std::int64_t updateMicros) {
  const std::string line = std::to_string(id.size()) + ":" + id + ":" + std::to_string(updateMicros) + "\n";
  crypto_hash_sha256_update(&state, reinterpret_cast<const unsigned char*>(line.data()), line.size());
}

}  // namespace

Result<std::vector<IdRange>> DocumentStore::digest(const std::string& collection, const std::string& from,
                                                   const std::string& to, int buckets) {
  auto connection = pool_->acquire();
  if (!connection) return connection.error();
  Connection& db = **connection;
  // Ranges of the primary key (collection, id): nothing but the range's rows is read.
  const std::string range =
      to.empty() ? "collection = ? AND id >= ?" : "collection = ? AND id >= ? AND id < ?";
  auto counting = db.prepare("SELECT count(*) FROM documents WHERE " + range);
  if (!counting) return counting.error();
  auto listing = db.prepare("SELECT id, update_time, update_on FROM documents WHERE " + range + " ORDER BY id");
  if (!listing) return listing.error();
  for (Statement* statement : {&*counting, &*listing}) {
    statement->bind(1, collection).bind(2, from);
    if (!to.empty()) statement->bind(3, to);
  }
  // One read transaction, so that the count and the listing see the same documents.
  if (auto begun = db.execute("BEGIN"); !begun) return begun.error();
  const auto failed = [&](const Error& error) {
    (void)db.execute("ROLLBACK");
    return error;
  };
  auto counted = counting->step();
  if (!counted) return failed(counted.error());
  const std::int64_t total = counting->integer(0);
  const std::int64_t parts = total == 0 ? 1 : std::min<std::int64_t>(buckets, total);

  std::vector<IdRange> ranges;
  ranges.reserve(static_cast<std::size_t>(parts));
  crypto_hash_sha256_state state;
  const auto finish = [&](std::string end) {
    IdRange& last = ranges.back();
    last.to = std::move(end);
    crypto_hash_sha256_final(&state, last.digest.data());
    if (last.count > 1) last.documents.clear();
  };
  const auto start = [&](std::string first) {
    ranges.push_back(IdRange{std::move(first), {}, 0, {}, {}});
    crypto_hash_sha256_init(&state);
  };
  start(from);
  // Range i holds the documents at positions [i * total / parts, (i + 1) * total / parts).
  std::int64_t position = 0;
  std::int64_t rangeEnd = total / parts;
  for (;;) {
    auto row = listing->step();
    if (!row) return failed(row.error());
    if (!*row) break;
    std::string id = listing->text(0);
    if (position == rangeEnd && static_cast<std::int64_t>(ranges.size()) < parts) {
      finish(id);
      start(id);
      rangeEnd = static_cast<std::int64_t>(ranges.size()) * total / parts;
    }
    const std::int64_t updateMicros = listing->integer(1);
    addToDigest(state, id, updateMicros);
    IdRange& current = ranges.back();
    if (++current.count <= 1) {
      std::optional<Number> updateOn;
      if (listing->type(2) == SQLITE_INTEGER) updateOn = Number(listing->integer(2));
      if (listing->type(2) == SQLITE_FLOAT) updateOn = Number(listing->real(2));
      current.documents.push_back({std::move(id), updateOn, updateMicros});
    }
    ++position;
  }
  finish(to);
  (void)db.execute("COMMIT");
  return ranges;
}

}  // namespace haulvane::server::cloudstore
