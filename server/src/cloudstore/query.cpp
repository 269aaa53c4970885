/*
 * Checks a client's structured query step by step and builds from it a SQL condition with "?"
 * placeholders, the values for them, an ORDER BY list, a limit and an offset. planQuery settles
 * which collection is meant and hands the rest to a Planner made for that one query. Its plan
 * method goes through the filter, the lower bound on updateOn, the orderings, the cursors and the
 * limits in that order. Each step appends its values to one shared list as it writes its SQL, so
 * text and values must be produced in the same order. Column names and operators come from fixed
 * tables, so the client's own text does not enter the SQL.
 */
#include "cloudstore/query.h"

#include "cloudstore/value.h"

#include <limits>
#include <optional>

#include "json_fields.h"
#include "quoted.h"

namespace haulvane::server::cloudstore {
namespace {

using nlohmann::json;

// Decides what a condition or cursor on the column may be compared with: a number, or a reference
// to a document.
enum class ColumnKind { Number, Name };

// `sql` points at a string literal chosen in Planner::column, so a Column can be copied freely and
// outlives the query it came from.
struct Column {
  const char* sql;
  ColumnKind kind;
};

// One term of ORDER BY. The cursors read the same list, so their comparisons follow exactly the
// order in which the rows are returned.
struct Ordering {
  Column column;
  bool descending;
};

// Brings an integer and a double to one type, so that bounds of either kind can be ranked, such as
// 5 against 4.5. It serves only to pick a bound; the bound itself keeps its own type.
long double asLongDouble(const Number& number) {
  return std::visit([](auto value) { return static_cast<long double>(value); }, number);
}

// The smallest updateOn a document can have and still satisfy `node`, when the filter
// implies one. A filter such as "updateOn > W, or updateOn = W and name > N" then also gets
// "updateOn >= W", which lets SQLite start its index scan at W instead of at the beginning of
// the collection.
std::optional<Number> lowestUpdateOn(const json& node) {
  // Runs on a filter the planner has already accepted, so every member has its type; it still
  // reads them without assuming so.
  if (const json* filter = findMember(node, "fieldFilter")) {
    const json* field = findMember(*filter, "field");
    const json* path = field != nullptr ? findMember(*field, "fieldPath") : nullptr;
    // Returning no bound changes no result: the filter itself stays in the condition, and only the
    // lower starting point for the index scan is missing.
    if (path == nullptr || *path != kIndexedField) return std::nullopt;
    const json* op = findMember(*filter, "op");
    // A strict "updateOn > 10" also yields 10, because the bound is added as ">=": looser than the
    // filter, yet implied by it. LESS_THAN and NOT_EQUAL say nothing about how small the value may
    // be.
    if (op == nullptr || (*op != "GREATER_THAN" && *op != "GREATER_THAN_OR_EQUAL" && *op != "EQUAL")) {
      return std::nullopt;
    }
    const json* value = findMember(*filter, "value");
    return value != nullptr ? numberOf(*value) : std::nullopt;
  }
  const json* composite = findMember(node, "compositeFilter");
  if (composite == nullptr) return std::nullopt;
  const json* op = findMember(*composite, "op");
  const bool isAnd = op != nullptr && *op == "AND";
  const json* filters = findMember(*composite, "filters");
  if (filters == nullptr || !filters->is_array() || filters->empty()) return std::nullopt;
  // Under AND every child holds, so the highest bound counts; under OR any child may be the one
  // that holds, so the lowest does. Children with bounds 10 and 20 give 20 for AND and 10 for OR.
  std::optional<Number> bound;
  for (const json& child : *filters) {
    // The recursion goes no deeper than filter() allowed, since plan() calls this function only
    // after filter() has accepted the same tree.
    const std::optional<Number> childBound = lowestUpdateOn(child);
    if (!childBound) {
      // The other members of an AND still hold without this one, so their bounds remain valid. If
      // none has a bound, the result stays empty.
      if (isAnd) continue;
      return std::nullopt;  // one branch without a bound leaves the whole OR without one
    }
    const bool tighter = !bound || (isAnd ? asLongDouble(*childBound) > asLongDouble(*bound)
                                          : asLongDouble(*childBound) < asLongDouble(*bound));
    if (tighter) bound = childBound;
  }
  return bound;
}

// A JSON number that is a whole number from 0 to the largest 64-bit integer.
std::optional<std::int64_t> wholeNumber(const json* value) {
  // is_number_integer is true for signed and unsigned values alike but false for 5.0, so a number
  // written with a fraction is refused even when the fraction is zero.
  if (value == nullptr || !value->is_number_integer()) return std::nullopt;
  if (value->is_number_unsigned()) {
    const auto number = value->get<std::uint64_t>();
    // The test must come before the cast: a larger unsigned value would turn negative as a signed
    // one.
    if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(number);
  }
  const auto number = value->get<std::int64_t>();
  if (number < 0) return std::nullopt;
  return number;
}

// Holds the state of planning a single query. It is used once, since plan() moves the bindings out
// at its end, and it keeps a reference to the database name, which must outlive it.
class Planner {
 public:
  Planner(const DatabaseName& database, std::string collection)
      : database_(database), collection_(std::move(collection)) {}

  Result<QueryPlan> plan(const json& query);

 private:
  Result<Column> column(const json& fieldReference) const;
  Result<Binding> binding(const Column& column, const json& value) const;
  Result<std::string> filter(const json& node, int depth);
  Result<std::string> fieldFilter(const json& node);
  Result<std::string> cursor(const json& cursor, bool isStart,
                             const std::vector<Ordering>& orderings);

  const DatabaseName& database_;
  std::string collection_;
  // The values for the "?" marks in the order the marks appear in the condition. Code that adds a
  // "?" to the text has to push its value at the same point, or all later values shift to the
  // wrong comparison.
  std::vector<Binding> bindings_;
  // Set by a filter or an ordering on updateOn; plan() then leaves out the rows where the column
  // is NULL. Cursors need not set it, because they compare only columns that the orderings already
  // name.
  bool usesIndexedField_ = false;
  // Counts field filters over the whole tree, not per composite, so nesting does not get round the
  // limit.
  std::size_t conditions_ = 0;
};

// Maps a field reference to one of the two columns that can be queried. Callers pass a null JSON
// value when the member is missing, which ends in the same bad request as a malformed reference.
Result<Column> Planner::column(const json& fieldReference) const {
  if (!fieldReference.is_object() || !fieldReference.contains("fieldPath") ||
      !fieldReference["fieldPath"].is_string()) {
    return badRequest("a field reference needs \"fieldPath\"");
  }
  std::string path = fieldReference["fieldPath"].get<std::string>();
  // The size check keeps a lone backquote from counting as both the opening and the closing one.
  if (path.size() >= 2 && path.front() == '`' && path.back() == '`') {
    path = path.substr(1, path.size() - 2);
  }
  if (path == kIndexedField) return Column{"update_on", ColumnKind::Number};
  if (path == "__name__") return Column{"id", ColumnKind::Name};
  return unimplemented("queries on field " + quotedExcerpt(path) + " are not supported; only \"" +
                       kIndexedField + "\" and the document name are indexed");
}

// Turns a JSON value into the value bound to a "?", after checking that its type suits the column.
// Filters and cursors both come through here and so accept the same values.
Result<Binding> Planner::binding(const Column& column, const json& value) const {
  if (auto why = checkValue(value)) return badRequest("a condition or cursor value: " + *why);
  if (column.kind == ColumnKind::Number) {
    const auto number = numberOf(value);
    if (!number) {
      return unimplemented(std::string("conditions on \"") + kIndexedField +
                           "\" must compare with a number");
    }
    // An integer stays an integer rather than becoming a double, which could not hold every 64-bit
    // value exactly.
    if (std::holds_alternative<std::int64_t>(*number)) return Binding(std::get<std::int64_t>(*number));
    return Binding(std::get<double>(*number));
  }
  if (!value.is_object() || !value.contains("referenceValue") ||
      !value["referenceValue"].is_string()) {
    return badRequest("conditions on the document name must compare with a reference");
  }
  auto key = parseDocumentName(database_, value["referenceValue"].get<std::string>());
  if (!key) return key.error();
  // Only the id is bound, not the collection. Without this check a reference to a document of
  // another collection would be compared as if that id belonged to this one.
  if (key->collection != collection_) {
    return badRequest("a document name in a query must belong to the queried collection");
  }
  return Binding(key->id);
}

Result<std::string> Planner::fieldFilter(const json& node) {
  if (!node.is_object()) return badRequest("a field filter must be an object");
  // Counted before anything else is read, so the 101st condition is refused whatever it contains.
  if (++conditions_ > kMaxConditions) {
    return badRequest("a query may hold at most " + std::to_string(kMaxConditions) + " conditions");
  }
  const json* field = findMember(node, "field");
  auto target = column(field != nullptr ? *field : json());
  if (!target) return target.error();
  static const std::pair<const char*, const char*> kOperators[] = {
      {"LESS_THAN", "<"},     {"LESS_THAN_OR_EQUAL", "<="}, {"GREATER_THAN", ">"},
      {"GREATER_THAN_OR_EQUAL", ">="}, {"EQUAL", "="},        {"NOT_EQUAL", "<>"},
  };
  auto op = textOr(node, "op", "");
  if (!op) return op.error();
  const char* sqlOperator = nullptr;
  // Picks the SQL operator from the table; an operator that is not listed leaves the pointer null
  // and is refused as unimplemented.
  for (const auto& [name, sql] : kOperators) {
    if (*op == name) sqlOperator = sql;
  }
  if (sqlOperator == nullptr) return unimplemented("filter operator " + quotedExcerpt(*op) + " is not supported");
  const json* value = findMember(node, "value");
  if (value == nullptr) return badRequest("a field filter needs a \"value\"");
  auto bound = binding(*target, *value);
  if (!bound) return bound.error();
  // Pushed just as the text with its "?" is returned. filter() joins the parts from left to right,
  // which keeps the values in step with the marks.
  bindings_.push_back(std::move(*bound));
  if (target->kind == ColumnKind::Number) usesIndexedField_ = true;
  // A missing or non-numeric field is NULL, and NULL satisfies no comparison.
  return std::string(target->sql) + " " + sqlOperator + " ?";
}

// Translates a filter tree depth first, for example into "(update_on > ? OR (update_on = ? AND id
// > ?))" with three bindings. The first error ends the whole plan, so bindings already pushed for
// a refused query are not used.
Result<std::string> Planner::filter(const json& node, int depth) {
  if (!node.is_object()) return badRequest("a filter must be an object");
  // Each level holds at least one condition, so this is no tighter than the conditions' limit.
  if (depth > static_cast<int>(kMaxConditions)) return badRequest("filters are nested too deeply");
  if (const json* field = findMember(node, "fieldFilter")) return fieldFilter(*field);
  if (const json* composite = findMember(node, "compositeFilter")) {
    if (!composite->is_object()) return badRequest("a composite filter must be an object");
    auto op = textOr(*composite, "op", "");
    if (!op) return op.error();
    if (*op != "AND" && *op != "OR") return unimplemented("composite operator " + quotedExcerpt(*op));
    const json* filters = findMember(*composite, "filters");
    if (filters == nullptr || !filters->is_array() || filters->empty()) {
      return badRequest("a composite filter needs a list of filters");
    }
    // The parentheses keep an OR together when plan() later appends " AND ..." to it; without them
    // the added terms would apply only to the last branch.
    std::string sql = "(";
    for (std::size_t i = 0; i < filters->size(); ++i) {
      auto part = filter((*filters)[i], depth + 1);
      if (!part) return part.error();
      if (i > 0) sql += *op == "AND" ? " AND " : " OR ";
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
  const json* values = findMember(cursor, "values");
  if (values == nullptr || !values->is_array() || values->empty()) {
    return badRequest("a cursor needs a list of values");
  }
  if (values->size() > kMaxCursorValues) {
    return badRequest("a cursor may hold at most " + std::to_string(kMaxCursorValues) + " values");
  }
  // `orderings` already includes the document name added by plan(), so a query ordered by updateOn
  // alone may give two values, the number and a reference. Fewer values than orderings compare
  // just the leading columns.
  if (values->size() > orderings.size()) return badRequest("a cursor needs one value per ordering, at most");
  auto before = flagOr(cursor, "before", false);
  if (!before) return before.error();
  // When `before` is left out, a start excludes the row at its position and an end includes it.
  const bool inclusive = isStart ? *before : !*before;
  // The values are checked and kept here first, and pushed to bindings_ only as the SQL is
  // written, because the form for mixed directions uses some of them more than once.
  std::vector<Binding> positions;
  for (std::size_t i = 0; i < values->size(); ++i) {
    auto bound = binding(orderings[i].column, (*values)[i]);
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
    // Start and ascending gives ">", and each reversal flips it. For updateOn descending, an
    // exclusive start at two values becomes "((update_on, id) < (?, ?))".
    const bool greater = isStart != orderings[0].descending;
    return "((" + columns + ") " + (greater ? ">" : "<") + (inclusive ? "=" : "") + " (" + marks +
           "))";
  }
  // Mixed directions: (c0 > p0) OR (c0 = p0 AND c1 > p1) ... [OR all equal], with ">" turned
  // for descending columns and for end cursors.
  std::string sql = "(";
  // For updateOn ascending and name descending, an exclusive start at W and N gives "((update_on >
  // ?) OR (update_on = ? AND id < ?))" with the bindings W, W, N. An inclusive one adds a last
  // branch in which both columns are equal.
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
      // The equalities before it each end in " AND ", so the branch needs one more true term to
      // close it.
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
  // A condition that is true for each row, so that later parts can be appended with " AND " even
  // when the query has no filter.
  std::string condition = "1";
  if (const json* whereNode = findMember(query, "where")) {
    auto where = filter(*whereNode, 0);
    if (!where) return where.error();
    condition = *where;
    if (const auto lowest = lowestUpdateOn(*whereNode)) {
      condition += " AND update_on >= ?";
      if (const auto* whole = std::get_if<std::int64_t>(&*lowest)) {
        // The index names the alternative of Binding to build, 0 for the integer and 1 for the
        // double, so these lines depend on the order of types in that variant. The value follows
        // those of the filter, as its "?" does in the text.
        bindings_.emplace_back(std::in_place_index<0>, *whole);
      } else {
        bindings_.emplace_back(std::in_place_index<1>, std::get<double>(*lowest));
      }
    }
  }

  std::vector<Ordering> orderings;
  static const json kNoOrderings = json::array();
  const json* given = findMember(query, "orderBy");
  const json& orderBy = given != nullptr ? *given : kNoOrderings;
  if (!orderBy.is_array()) return badRequest("\"orderBy\" must be a list");
  if (orderBy.size() > kMaxOrderings) {
    return badRequest("a query may hold at most " + std::to_string(kMaxOrderings) + " orderings");
  }
  for (const json& order : orderBy) {
    if (!order.is_object()) return badRequest("an ordering must be an object");
    const json* field = findMember(order, "field");
    auto ordered = column(field != nullptr ? *field : json());
    if (!ordered) return ordered.error();
    auto direction = textOr(order, "direction", "ASCENDING");
    if (!direction) return direction.error();
    if (*direction != "ASCENDING" && *direction != "DESCENDING" &&
        *direction != "DIRECTION_UNSPECIFIED") {
      return badRequest("unknown direction " + quotedExcerpt(*direction));
    }
    if (ordered->kind == ColumnKind::Number) usesIndexedField_ = true;
    orderings.push_back({*ordered, *direction == "DESCENDING"});
  }
  // Ties are broken by the document name, in the direction of the last ordering.
  if (orderings.empty() || orderings.back().column.kind != ColumnKind::Name) {
    // This must be done before the cursors are read, since they may give a value for the name as
    // well. Ordering by updateOn descending becomes "update_on DESC, id DESC", and no ordering at
    // all becomes "id ASC".
    const bool descending = !orderings.empty() && orderings.back().descending;
    orderings.push_back({Column{"id", ColumnKind::Name}, descending});
  }

  // The start is written before the end, and both after the filter, which fixes where their values
  // stand among the bindings.
  for (const auto& [key, isStart] : {std::pair{"startAt", true}, std::pair{"endAt", false}}) {
    const json* position = findMember(query, key);
    if (position == nullptr) continue;
    auto bound = cursor(*position, isStart, orderings);
    if (!bound) return bound.error();
    condition += " AND " + *bound;
  }
  // Documents without a numeric updateOn have no place in an ordering on it.
  if (usesIndexedField_) condition += " AND update_on IS NOT NULL";

  for (std::size_t i = 0; i < orderings.size(); ++i) {
    if (i > 0) plan.ordering += ", ";
    plan.ordering += std::string(orderings[i].column.sql) + (orderings[i].descending ? " DESC" : " ASC");
  }

  if (const json* given = findMember(query, "limit")) {
    // Sent as a number or, by some clients, wrapped as {"value": n}.
    const json* wrapped = given->is_object() ? findMember(*given, "value") : given;
    // An object without "value" arrives here as a null pointer and is refused like any other limit
    // that is not a whole number.
    const auto limit = wholeNumber(wrapped);
    if (!limit) return badRequest("\"limit\" must be a whole number of at least 0");
    plan.limit = *limit;
  }
  if (const json* given = findMember(query, "offset")) {
    const auto offset = wholeNumber(given);
    if (!offset) return badRequest("\"offset\" must be a whole number of at least 0");
    plan.offset = *offset;
  }
  plan.condition = std::move(condition);
  plan.bindings = std::move(bindings_);
  return plan;
}

}  // namespace

// Accepts one direct collection as the source and refuses what would change the meaning of the
// result if it were ignored, such as "select". The caller must already have checked that `parent`
// may be read; this function does not look at the company.
Result<QueryPlan> planQuery(const DatabaseName& database, const std::string& parent,
                            const nlohmann::json& structuredQuery) {
  if (!structuredQuery.is_object()) return badRequest("\"structuredQuery\" must be an object");
  for (const char* unsupported : {"select", "findNearest"}) {
    if (structuredQuery.contains(unsupported)) {
      return unimplemented(std::string("\"") + unsupported + "\" is not supported");
    }
  }
  const json* from = findMember(structuredQuery, "from");
  if (from == nullptr || !from->is_array() || from->size() != 1 || !(*from)[0].is_object()) {
    return badRequest("a query needs exactly one collection in \"from\"");
  }
  const json& source = (*from)[0];
  const json* id = findMember(source, "collectionId");
  if (id == nullptr || !id->is_string()) return badRequest("a query needs exactly one collection in \"from\"");
  auto allDescendants = flagOr(source, "allDescendants", false);
  if (!allDescendants) return allDescendants.error();
  if (*allDescendants) return unimplemented("collection group queries are not supported");
  const std::string collectionId = id->get<std::string>();
  // The slash is refused because the id is joined to the parent path: "A/1/B" would otherwise name
  // a collection further down than the query says.
  if (!isValidSegment(collectionId) || collectionId.find('/') != std::string::npos) {
    return badRequest("invalid collection id " + quotedExcerpt(collectionId));
  }
  // A parent "HAULVANE/C1" and the id "APP_LEDGER_MASTER" give "HAULVANE/C1/APP_LEDGER_MASTER",
  // the same path that binding() compares references with.
  Planner planner(database, parent.empty() ? collectionId : parent + "/" + collectionId);
  return planner.plan(structuredQuery);
}

}  // namespace haulvane::server::cloudstore
