#include "cloudstore/query.h"

#include "cloudstore/value.h"

#include <optional>

namespace haulvane::server::cloudstore {
namespace {

using nlohmann::json;

enum class ColumnKind { Number, Name };

struct Column {
  const char* sql;
  ColumnKind kind;
};

struct Ordering {
  Column column;
  bool descending;
};

long double asLongDouble(const Number& number) {
  return std::visit([](auto value) { return static_cast<long double>(value); }, number);
}

// The smallest updateOn a document can have and still satisfy `node`, when the filter
// implies one. A filter such as "updateOn > W, or updateOn = W and name > N" then also gets
// "updateOn >= W", which lets SQLite start its index scan at W instead of at the beginning of
// the collection.
std::optional<Number> lowestUpdateOn(const json& node) {
  if (!node.is_object()) return std::nullopt;
  if (node.contains("fieldFilter")) {
    const json& filter = node["fieldFilter"];
    const json field = filter.value("field", json::object());
    if (!field.is_object() || field.value("fieldPath", "") != kIndexedField) return std::nullopt;
    const std::string op = filter.value("op", "");
    if (op != "GREATER_THAN" && op != "GREATER_THAN_OR_EQUAL" && op != "EQUAL") return std::nullopt;
    return numberOf(filter.value("value", json()));
  }
  if (!node.contains("compositeFilter")) return std::nullopt;
  const json& composite = node["compositeFilter"];
  const bool isAnd = composite.value("op", "") == "AND";
  const json filters = composite.value("filters", json::array());
  if (!filters.is_array() || filters.empty()) return std::nullopt;
  std::optional<Number> bound;
  for (const json& child : filters) {
    const std::optional<Number> childBound = lowestUpdateOn(child);
    if (!childBound) {
      if (isAnd) continue;
      return std::nullopt;  // one branch without a bound leaves the whole OR without one
    }
    const bool tighter = !bound || (isAnd ? asLongDouble(*childBound) > asLongDouble(*bound)
                                          : asLongDouble(*childBound) < asLongDouble(*bound));
    if (tighter) bound = childBound;
  }
  return bound;
}

class Planner {
 public:
  Planner(const DatabaseName& database, std::string collection)
      : database_(database), collection_(std::move(collection)) {}

  Result<QueryPlan> plan(const json& query);

 private:
  Result<Column> column(const json& fieldReference) const;
  Result<Binding> binding(const Column& column, const json& value) const;
  Result<std::string> filter(const json& node);
  Result<std::string> fieldFilter(const json& node);
  Result<std::string> cursor(const json& cursor, bool isStart,
                             const std::vector<Ordering>& orderings);

  const DatabaseName& database_;
  std::string collection_;
  std::vector<Binding> bindings_;
  bool usesIndexedField_ = false;
  std::size_t conditions_ = 0;
};

Result<Column> Planner::column(const json& fieldReference) const {
  if (!fieldReference.is_object() || !fieldReference.contains("fieldPath") ||
      !fieldReference["fieldPath"].is_string()) {
    return badRequest("a field reference needs \"fieldPath\"");
  }
  std::string path = fieldReference["fieldPath"].get<std::string>();
  if (path.size() >= 2 && path.front() == '`' && path.back() == '`') {
    path = path.substr(1, path.size() - 2);
  }
  if (path == kIndexedField) return Column{"update_on", ColumnKind::Number};
  if (path == "__name__") return Column{"id", ColumnKind::Name};
  return unimplemented("queries on field \"" + path + "\" are not supported; only \"" +
                       kIndexedField + "\" and the document name are indexed");
}

Result<Binding> Planner::binding(const Column& column, const json& value) const {
  if (column.kind == ColumnKind::Number) {
    const auto number = numberOf(value);
    if (!number) {
      return unimplemented(std::string("conditions on \"") + kIndexedField +
                           "\" must compare with a number");
    }
    if (std::holds_alternative<std::int64_t>(*number)) return Binding(std::get<std::int64_t>(*number));
    return Binding(std::get<double>(*number));
  }
  if (!value.is_object() || !value.contains("referenceValue") ||
      !value["referenceValue"].is_string()) {
    return badRequest("conditions on the document name must compare with a reference");
  }
  auto key = parseDocumentName(database_, value["referenceValue"].get<std::string>());
  if (!key) return key.error();
  if (key->collection != collection_) {
    return badRequest("a document name in a query must belong to the queried collection");
  }
  return Binding(key->id);
}

Result<std::string> Planner::fieldFilter(const json& node) {
  if (++conditions_ > kMaxConditions) {
    return badRequest("a query may hold at most " + std::to_string(kMaxConditions) + " conditions");
  }
  auto target = column(node.value("field", json()));
  if (!target) return target.error();
  static const std::pair<const char*, const char*> kOperators[] = {
      {"LESS_THAN", "<"},     {"LESS_THAN_OR_EQUAL", "<="}, {"GREATER_THAN", ">"},
      {"GREATER_THAN_OR_EQUAL", ">="}, {"EQUAL", "="},        {"NOT_EQUAL", "<>"},
  };
  const std::string op = node.value("op", "");
  const char* sqlOperator = nullptr;
  for (const auto& [name, sql] : kOperators) {
    if (op == name) sqlOperator = sql;
  }
  if (sqlOperator == nullptr) return unimplemented("filter operator \"" + op + "\" is not supported");
  auto bound = binding(*target, node.value("value", json()));
  if (!bound) return bound.error();
  bindings_.push_back(std::move(*bound));
  if (target->kind == ColumnKind::Number) usesIndexedField_ = true;
  // A missing or non-numeric field is NULL, and NULL satisfies no comparison.
  return std::string(target->sql) + " " + sqlOperator + " ?";
}

Result<std::string> Planner::filter(const json& node) {
  if (!node.is_object()) return badRequest("a filter must be an object");
  if (node.contains("fieldFilter")) return fieldFilter(node["fieldFilter"]);
  if (node.contains("compositeFilter")) {
    const json& composite = node["compositeFilter"];
    const std::string op = composite.value("op", "");
    if (op != "AND" && op != "OR") return unimplemented("composite operator \"" + op + "\"");
    const json filters = composite.value("filters", json::array());
    if (!filters.is_array() || filters.empty()) return badRequest("a composite filter needs filters");
    std::string sql = "(";
    for (std::size_t i = 0; i < filters.size(); ++i) {
      auto part = filter(filters[i]);
      if (!part) return part.error();
      if (i > 0) sql += op == "AND" ? " AND " : " OR ";
      sql += *part;
    }
    return sql + ")";
  }
  if (node.contains("unaryFilter")) return unimplemented("unary filters are not supported");
  return badRequest("unknown filter");
}

// Rows after a start cursor or before an end cursor, as a keyset condition over the ordering.
// `before` places the cursor just before its position: a start then includes the row at the
// position and an end excludes it.
Result<std::string> Planner::cursor(const json& cursor, bool isStart,
                                    const std::vector<Ordering>& orderings) {
  if (!cursor.is_object()) return badRequest("a cursor must be an object");
  const json values = cursor.value("values", json::array());
  if (!values.is_array() || values.empty() || values.size() > orderings.size()) {
    return badRequest("a cursor needs one value per ordering, at most");
  }
  const bool before = cursor.value("before", false);
  const bool inclusive = isStart ? before : !before;
  std::vector<Binding> positions;
  for (std::size_t i = 0; i < values.size(); ++i) {
    auto bound = binding(orderings[i].column, values[i]);
    if (!bound) return bound.error();
    positions.push_back(std::move(*bound));
  }
  bool uniform = true;
  for (std::size_t i = 1; i < positions.size(); ++i) {
    uniform = uniform && orderings[i].descending == orderings[0].descending;
  }
  if (uniform) {
    // One row-value comparison, which SQLite answers with a range scan of the index.
    std::string columns;
    std::string marks;
    for (std::size_t i = 0; i < positions.size(); ++i) {
      columns += (i > 0 ? ", " : "") + std::string(orderings[i].column.sql);
      marks += i > 0 ? ", ?" : "?";
      bindings_.push_back(positions[i]);
    }
    const bool greater = isStart != orderings[0].descending;
    return "((" + columns + ") " + (greater ? ">" : "<") + (inclusive ? "=" : "") + " (" + marks +
           "))";
  }
  // Mixed directions: (c0 > p0) OR (c0 = p0 AND c1 > p1) ... [OR all equal], with ">" turned
  // for descending columns and for end cursors.
  std::string sql = "(";
  for (std::size_t i = 0; i <= positions.size(); ++i) {
    const bool allEqual = i == positions.size();
    if (allEqual && !inclusive) break;
    if (i > 0) sql += " OR ";
    sql += "(";
    for (std::size_t j = 0; j < i; ++j) {
      sql += std::string(orderings[j].column.sql) + " = ? AND ";
      bindings_.push_back(positions[j]);
    }
    if (allEqual) {
      sql += "1)";
      continue;
    }
    const bool greater = isStart != orderings[i].descending;
    sql += std::string(orderings[i].column.sql) + (greater ? " > ?)" : " < ?)");
    bindings_.push_back(positions[i]);
  }
  return sql + ")";
}

Result<QueryPlan> Planner::plan(const json& query) {
  QueryPlan plan;
  plan.collection = collection_;
  std::string condition = "1";
  if (query.contains("where")) {
    auto where = filter(query["where"]);
    if (!where) return where.error();
    condition = *where;
    if (const auto lowest = lowestUpdateOn(query["where"])) {
      condition += " AND update_on >= ?";
      if (const auto* whole = std::get_if<std::int64_t>(&*lowest)) {
        bindings_.emplace_back(std::in_place_index<0>, *whole);
      } else {
        bindings_.emplace_back(std::in_place_index<1>, std::get<double>(*lowest));
      }
    }
  }

  std::vector<Ordering> orderings;
  const json orderBy = query.value("orderBy", json::array());
  if (!orderBy.is_array()) return badRequest("\"orderBy\" must be a list");
  for (const json& order : orderBy) {
    if (!order.is_object()) return badRequest("an ordering must be an object");
    auto ordered = column(order.value("field", json()));
    if (!ordered) return ordered.error();
    const std::string direction = order.value("direction", "ASCENDING");
    if (direction != "ASCENDING" && direction != "DESCENDING" &&
        direction != "DIRECTION_UNSPECIFIED") {
      return badRequest("unknown direction \"" + direction + "\"");
    }
    if (ordered->kind == ColumnKind::Number) usesIndexedField_ = true;
    orderings.push_back({*ordered, direction == "DESCENDING"});
  }
  // Ties are broken by the document name, in the direction of the last ordering.
  if (orderings.empty() || orderings.back().column.kind != ColumnKind::Name) {
    const bool descending = !orderings.empty() && orderings.back().descending;
    orderings.push_back({Column{"id", ColumnKind::Name}, descending});
  }

  for (const auto& [key, isStart] : {std::pair{"startAt", true}, std::pair{"endAt", false}}) {
    if (!query.contains(key)) continue;
    auto bound = cursor(query[key], isStart, orderings);
    if (!bound) return bound.error();
    condition += " AND " + *bound;
  }
  // Documents without a numeric updateOn have no place in an ordering on it.
  if (usesIndexedField_) condition += " AND update_on IS NOT NULL";

  for (std::size_t i = 0; i < orderings.size(); ++i) {
    if (i > 0) plan.ordering += ", ";
    plan.ordering += std::string(orderings[i].column.sql) + (orderings[i].descending ? " DESC" : " ASC");
  }

  if (query.contains("limit")) {
    json limit = query["limit"];
    if (limit.is_object()) limit = limit.value("value", json());
    if (!limit.is_number_integer() || limit.get<std::int64_t>() < 0) {
      return badRequest("\"limit\" must be a whole number of at least 0");
    }
    plan.limit = limit.get<std::int64_t>();
  }
  if (query.contains("offset")) {
    const json& offset = query["offset"];
    if (!offset.is_number_integer() || offset.get<std::int64_t>() < 0) {
      return badRequest("\"offset\" must be a whole number of at least 0");
    }
    plan.offset = offset.get<std::int64_t>();
  }
  plan.condition = std::move(condition);
  plan.bindings = std::move(bindings_);
  return plan;
}

}  // namespace

Result<QueryPlan> planQuery(const DatabaseName& database, const std::string& parent,
                            const nlohmann::json& structuredQuery) {
  if (!structuredQuery.is_object()) return badRequest("\"structuredQuery\" must be an object");
  for (const char* unsupported : {"select", "findNearest"}) {
    if (structuredQuery.contains(unsupported)) {
      return unimplemented(std::string("\"") + unsupported + "\" is not supported");
    }
  }
  const json from = structuredQuery.value("from", json::array());
  if (!from.is_array() || from.size() != 1 || !from[0].is_object() ||
      !from[0].contains("collectionId") || !from[0]["collectionId"].is_string()) {
    return badRequest("a query needs exactly one collection in \"from\"");
  }
  if (from[0].value("allDescendants", false)) {
    return unimplemented("collection group queries are not supported");
  }
  const std::string collectionId = from[0]["collectionId"].get<std::string>();
  if (!isValidSegment(collectionId) || collectionId.find('/') != std::string::npos) {
    return badRequest("invalid collection id \"" + collectionId + "\"");
  }
  Planner planner(database, parent.empty() ? collectionId : parent + "/" + collectionId);
  return planner.plan(structuredQuery);
}

}  // namespace haulvane::server::cloudstore
