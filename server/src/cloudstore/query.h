// Turns a client's structured query into the SQL that answers it from the documents table.
//
// The store indexes one field, `updateOn` (the time of a record's last cloud write), as a
// number: integers and doubles compare as one type, and documents whose `updateOn` is missing
// or not a number are left out of every condition and ordering on it. Conditions and
// orderings may name `updateOn` and the document name (`__name__`); cursors (startAt/endAt)
// follow the ordering. Anything else is refused as unimplemented rather than answered wrongly.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "cloudstore/document_name.h"
#include "result.h"

namespace haulvane::server::cloudstore {

inline constexpr const char* kIndexedField = "updateOn";
// Conditions, orderings and cursor values of one query (each becomes SQL; SQLite's expression
// limits are far above these, and a client's real queries hold a handful).
inline constexpr std::size_t kMaxConditions = 100;
inline constexpr std::size_t kMaxOrderings = 100;
inline constexpr std::size_t kMaxCursorValues = 100;

using Binding = std::variant<std::int64_t, double, std::string>;

struct QueryPlan {
  std::string collection;              // path of the queried collection
  std::string condition;               // SQL over the columns update_on and id
  std::vector<Binding> bindings;       // for the "?" of condition, in order
  std::string ordering;                // SQL ORDER BY list
  std::optional<std::int64_t> limit;
  std::int64_t offset = 0;
};

// `parent` is the document path the query was sent to (empty for the root). A query of the
// wrong shape (a member of the wrong JSON type, too many terms) is refused with 400; a
// well-formed one this store cannot answer with 501.
Result<QueryPlan> planQuery(const DatabaseName& database, const std::string& parent,
                            const nlohmann::json& structuredQuery);

}  // namespace haulvane::server::cloudstore
