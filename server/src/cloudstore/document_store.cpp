#include "cloudstore/document_store.h"

#include "clock.h"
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
)sql";

void bindNumber(Statement& statement, int index, const std::optional<Number>& number) {
  if (!number) {
    statement.bindNull(index);
  } else if (std::holds_alternative<std::int64_t>(*number)) {
    statement.bind(index, std::get<std::int64_t>(*number));
  } else {
    statement.bind(index, std::get<double>(*number));
  }
}

StoredDocument readDocument(const Statement& row, const std::string& collection) {
  return {{collection, row.text(0)}, row.text(1), row.integer(2), row.integer(3)};
}

}  // namespace

DocumentWrite DocumentWrite::replace(DocumentKey key, const nlohmann::json& fields) {
  const auto updateOn = fields.find(kIndexedField);
  return {std::move(key), fields.dump(),
          updateOn == fields.end() ? std::nullopt : numberOf(*updateOn)};
}

DocumentWrite DocumentWrite::remove(DocumentKey key) {
  return {std::move(key), std::nullopt, std::nullopt};
}

Result<std::unique_ptr<DocumentStore>> DocumentStore::open(std::shared_ptr<ConnectionPool> pool) {
  auto connection = pool->acquire();
  if (!connection) return connection.error();
  if (auto created = (*connection)->execute(kSchema); !created) return created.error();
  return std::unique_ptr<DocumentStore>(new DocumentStore(std::move(pool)));
}

Result<std::int64_t> DocumentStore::commit(const std::vector<DocumentWrite>& writes) {
  auto connection = pool_->acquire();
  if (!connection) return connection.error();
  return (*connection)->transaction<std::int64_t>([&]() -> Result<std::int64_t> {
    // Taken inside the write lock, so commit times follow the order of the commits.
    const std::int64_t commitTime = nowMicros();
    auto remove = (*connection)->prepare("DELETE FROM documents WHERE collection = ? AND id = ?");
    if (!remove) return remove.error();
    auto upsert = (*connection)->prepare(
        "INSERT INTO documents (collection, id, fields, update_on, create_time, update_time) "
        "VALUES (?, ?, ?, ?, ?, ?) ON CONFLICT (collection, id) DO UPDATE SET "
        "fields = excluded.fields, update_on = excluded.update_on, "
        "update_time = excluded.update_time");
    if (!upsert) return upsert.error();
    for (const DocumentWrite& write : writes) {
      Statement& statement = write.fields ? *upsert : *remove;
      statement.reset();
      statement.bind(1, write.key.collection).bind(2, write.key.id);
      if (write.fields) {
        statement.bind(3, *write.fields);
        bindNumber(statement, 4, write.updateOn);
        statement.bind(5, commitTime).bind(6, commitTime);
      }
      if (auto done = statement.run(); !done) return done.error();
    }
    return commitTime;
  });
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

Result<std::vector<StoredDocument>> DocumentStore::query(const QueryPlan& plan) {
  auto connection = pool_->acquire();
  if (!connection) return connection.error();
  std::string sql = "SELECT id, fields, create_time, update_time FROM documents WHERE collection = ? AND " +
                    plan.condition + " ORDER BY " + plan.ordering;
  if (plan.limit || plan.offset > 0) sql += " LIMIT ? OFFSET ?";
  auto select = (*connection)->prepare(sql);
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
