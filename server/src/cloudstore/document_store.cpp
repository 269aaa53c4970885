#include "cloudstore/document_store.h"

#include "clock.h"

#include <algorithm>
#include <limits>
#include "cloudstore/value.h"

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

constexpr std::int64_t kLastPossibleStamp = std::numeric_limits<std::int64_t>::max();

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
// What a later write of a company's document keeps: the stored `createOn` and `createBy` (as
// the JSON text of their values; NULL when the document lacks them) and when the store made it.
constexpr const char* kCreation =
    "SELECT json_extract(fields, '$.createOn'), json_extract(fields, '$.createBy'), create_time "
    "FROM documents WHERE collection = ? AND id = ?";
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
  std::optional<Number> number =
      stamped || updateOn == fields.end() ? std::nullopt : numberOf(*updateOn);
  return {std::move(key), fields, number, stamped};
}

DocumentWrite DocumentWrite::remove(DocumentKey key) {
  return {std::move(key), std::nullopt, std::nullopt, false};
}

Result<std::unique_ptr<DocumentStore>> DocumentStore::open(std::shared_ptr<ConnectionPool> pool) {
  auto connection = pool->acquire();
  if (!connection) return connection.error();
  if (auto created = (*connection)->execute(kSchema); !created) return created.error();
  if (auto started = (*connection)->execute(kStartClock); !started) return started.error();
  return std::unique_ptr<DocumentStore>(new DocumentStore(std::move(pool)));
}

Result<std::int64_t> DocumentStore::commit(const std::vector<DocumentWrite>& writes,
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
    std::vector<Result<std::int64_t>> results = commitGroup(group);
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
  Statement& creation;
};

nlohmann::json integerValue(std::int64_t number) { return {{"integerValue", std::to_string(number)}}; }

// Sets the fields the store keeps on a company's document: `createOn` and `createBy` as the
// stored document has them (read inside the write transaction, so no other write comes
// between), or, when the write creates the document, the commit's time and the writer.
Result<Done> setCreation(Statement& creation, const DocumentKey& key, std::int64_t commitTime,
                         std::string_view writerId, nlohmann::json& fields) {
  creation.reset();
  creation.bind(1, key.collection).bind(2, key.id);
  auto row = creation.step();
  if (!row) return row.error();
  if (!*row) {
    fields[kCreatedOnField] = integerValue(commitTime / 1000);
    fields[kCreatedByField] = {{"stringValue", std::string(writerId)}};
    return Done{};
  }
  // Stored fields are checked Values, each a JSON object.
  const auto stored = [&](int column) -> std::optional<nlohmann::json> {
    if (creation.isNull(column)) return std::nullopt;
    nlohmann::json value = nlohmann::json::parse(creation.text(column), nullptr, false);
    if (!value.is_object()) return std::nullopt;
    return value;
  };
  const std::optional<nlohmann::json> createdOn = stored(0);
  const std::optional<nlohmann::json> createdBy = stored(1);
  const std::int64_t createTime = creation.integer(2);
  creation.reset();
  // A document written before the store kept these fields may lack them: its creation time is
  // the store's own record of it, and a creator it never named stays unnamed.
  fields[kCreatedOnField] = createdOn ? *createdOn : integerValue(createTime / 1000);
  if (createdBy) {
    fields[kCreatedByField] = *createdBy;
  } else {
    fields.erase(kCreatedByField);
  }
  return Done{};
}

// One commit's writes on an open transaction; `stamp` is the last stamp assigned and moves on
// with each write of a company's document.
Result<Done> applyWrites(const CommitStatements& statements, const std::vector<DocumentWrite>& writes,
                         std::string_view writerId, std::int64_t commitTime, std::int64_t& stamp) {
  const std::int64_t nowMs = commitTime / 1000;
  for (const DocumentWrite& write : writes) {
    Statement& statement = write.fields ? statements.upsert : statements.remove;
    if (write.fields) {
      std::optional<Number> updateOn = write.updateOn;
      std::string text;
      if (write.storeOwned) {
        if (stamp == kLastPossibleStamp) return internalError("the store's stamps are used up");
        nlohmann::json fields = *write.fields;
        if (auto set = setCreation(statements.creation, write.key, commitTime, writerId, fields); !set) {
          return set.error();
        }
        stamp = std::max(stamp + 1, nowMs);
        updateOn = Number(stamp);
        fields[kIndexedField] = integerValue(stamp);
        text = fields.dump();
      } else {
        text = write.fields->dump();
      }
      statement.reset();
      statement.bind(1, write.key.collection).bind(2, write.key.id).bind(3, text);
      bindNumber(statement, 4, updateOn);
      statement.bind(5, commitTime).bind(6, commitTime);
    } else {
      statement.reset();
      statement.bind(1, write.key.collection).bind(2, write.key.id);
    }
    if (auto done = statement.run(); !done) return done.error();
  }
  return Done{};
}

}  // namespace

std::vector<Result<std::int64_t>> DocumentStore::commitGroup(const std::vector<PendingCommit*>& group) {
  const auto failAll = [&](const Error& error) {
    return std::vector<Result<std::int64_t>>(group.size(), Result<std::int64_t>(error));
  };
  auto connection = pool_->acquire();
  if (!connection) return failAll(connection.error());
  Connection& db = **connection;
  // The statements of a group are the same every time; the connection keeps them prepared.
  auto remove = db.cached(kRemove);
  if (!remove) return failAll(remove.error());
  auto upsert = db.cached(kUpsert);
  if (!upsert) return failAll(upsert.error());
  auto creation = db.cached(kCreation);
  if (!creation) return failAll(creation.error());
  const CommitStatements statements{**upsert, **remove, **creation};

  if (auto begun = db.runCached("BEGIN IMMEDIATE"); !begun) return failAll(begun.error());
  std::vector<Result<std::int64_t>> results;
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
    auto applied = applyWrites(statements, *commit->writes, commit->writerId, commitTime, stamp);
    (*upsert)->reset();
    (*remove)->reset();
    (*creation)->reset();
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
    results.emplace_back(commitTime);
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

}  // namespace haulvane::server::cloudstore
