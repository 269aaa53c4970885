// The document store's persistence: documents by collection path and id, their fields as the
// client's JSON text (returned byte for byte as stored), and their numeric `updateOn` in an
// indexed column so that "changed since" queries stay fast in large collections.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cloudstore/document_name.h"
#include "cloudstore/query.h"
#include "cloudstore/value.h"
#include "result.h"
#include "storage/database.h"

namespace haulvane::server::cloudstore {

struct DocumentWrite {
  DocumentKey key;
  // The new fields as JSON text; nothing deletes the document.
  std::optional<std::string> fields;
  // The number in the field `updateOn`, when it holds one.
  std::optional<Number> updateOn;

  // Replaces the whole document (creating it when missing) with `fields`, a field map that
  // has been checked with checkFields.
  static DocumentWrite replace(DocumentKey key, const nlohmann::json& fields);
  static DocumentWrite remove(DocumentKey key);
};

struct StoredDocument {
  DocumentKey key;
  std::string fields;  // JSON text of the field map
  std::int64_t createMicros = 0;
  std::int64_t updateMicros = 0;
};

class DocumentStore {
 public:
  // Creates the store's tables in the pool's database when they are missing.
  static Result<std::unique_ptr<DocumentStore>> open(std::shared_ptr<ConnectionPool> pool);

  // Applies every write in one transaction that is on disk when this returns; the result is
  // the commit time in microseconds since the Unix epoch.
  Result<std::int64_t> commit(const std::vector<DocumentWrite>& writes);

  // One entry per key, in the same order: the document, or nothing when it does not exist.
  Result<std::vector<std::optional<StoredDocument>>> get(const std::vector<DocumentKey>& keys);

  Result<std::vector<StoredDocument>> query(const QueryPlan& plan);

 private:
  explicit DocumentStore(std::shared_ptr<ConnectionPool> pool) : pool_(std::move(pool)) {}
  std::shared_ptr<ConnectionPool> pool_;
};

}  // namespace haulvane::server::cloudstore
