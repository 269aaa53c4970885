/*
 * Answers the JSON requests of a signed-in company against the document store and returns the
 * reply as JSON text. answerDocumentsRequest passes the request to answer, which picks a handler
 * by the method in the target. A handler checks the members it reads, makes sure that the paths
 * lie within the caller's company, and only then calls the store. Failures travel back as error
 * results, and wrongly typed JSON that slips past the checks is turned into a bad request at the
 * outer call. No state is kept between requests apart from the store itself.
 */
#include "cloudstore/rest_api.h"

#include "clock.h"
#include "cloudstore/value.h"
#include "json_fields.h"
#include "quoted.h"

namespace haulvane::server::cloudstore {
namespace {

using nlohmann::json;

// Compared with the length of the list before any item is parsed, so an oversized request is
// refused without working through it.
constexpr std::size_t kMaxWritesPerCommit = 500;
constexpr std::size_t kMaxDocumentsPerGet = 1000;

Error outsideCompany(const std::string& path) {
  return forbidden("the signed-in company may not reach " + quotedExcerpt(path));
}

// The company-detail record that every printed note uses is kept by the administrator
// (add-company); signed-in users may read it but never write it.
constexpr const char* kCompanyDetailCollection = "APP_COMPANY_DETAIL";

// Tells whether a key lies in the company's detail collection, or anywhere below one of its
// documents. The closing slash in the prefix matters: without it a collection whose name merely
// begins the same way would be locked too.
bool isReadOnly(const DocumentKey& key, const std::string& companyId) {
  const std::string detail =
      std::string(kRootCollection) + "/" + companyId + "/" + kCompanyDetailCollection + "/";
  return key.path().starts_with(detail);
}

// Refuses these members outright, since ignoring them would let the client believe it had a
// transaction or a read at a chosen time. The mere presence of a member is enough, whatever its
// value.
std::optional<Error> refuseTransactions(const json& body) {
  for (const char* key : {"transaction", "newTransaction", "readTime"}) {
    if (body.contains(key)) return unimplemented(std::string("\"") + key + "\" is not supported");
  }
  return std::nullopt;
}

// A top-level field name as a field path writes it unquoted: a letter or '_', then letters,
// digits and '_', and not a reserved "__...__" name.
bool isSimpleFieldName(const std::string& name) {
  // Compares plain ASCII ranges, so the answer does not depend on the locale, and a byte of a
  // non-ASCII UTF-8 character is no letter.
  const auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; };
  if (name.empty() || !letter(name[0])) return false;
  for (const char c : name) {
    if (!letter(c) && !(c >= '0' && c <= '9')) return false;
  }
  // Refuses "__name__" and also "____". The length test is there because the two ends would
  // overlap in "___", which is an allowed name.
  return !(name.size() >= 4 && name.starts_with("__") && name.ends_with("__"));
}

// The field names of `"updateMask": {"fieldPaths": [...]}`. Only top-level fields are
// written through a mask: a dotted path (a field inside a map) or a quoted one is refused.
Result<std::vector<std::string>> parseMask(const json& mask) {
  if (!mask.is_object()) return badRequest("\"updateMask\" must be an object");
  std::vector<std::string> names;
  const json* paths = findMember(mask, "fieldPaths");
  // A mask without paths is still a mask. parseWrite then makes a patch that names no field, not a
  // replacement of the whole document.
  if (paths == nullptr) return names;
  if (!paths->is_array()) return badRequest("\"fieldPaths\" must be a list of field names");
  for (const json& path : *paths) {
    if (!path.is_string()) return badRequest("\"fieldPaths\" must be a list of field names");
    // Refers to the string inside the JSON value without copying it; the copy is made when the
    // name is added to the list.
    const std::string& name = path.get_ref<const std::string&>();
    if (!isSimpleFieldName(name)) {
      return badRequest("field path " + quotedExcerpt(name) +
                        " is not supported: a mask names top-level fields (letters, digits and '_')");
    }
    names.push_back(name);
  }
  return names;
}

// `"currentDocument": {"exists": true|false}` or `{"updateTime": "<RFC 3339>"}`.
Result<Precondition> parsePrecondition(const json& given) {
  if (!given.is_object()) return badRequest("\"currentDocument\" must be an object");
  const json* exists = findMember(given, "exists");
  const json* updateTime = findMember(given, "updateTime");
  // Comparing the two null tests catches both wrong cases at once: neither member given, and both
  // given.
  if ((exists == nullptr) == (updateTime == nullptr)) {
    return badRequest("\"currentDocument\" needs exactly one of \"exists\" and \"updateTime\"");
  }
  if (exists != nullptr) {
    if (!exists->is_boolean()) return badRequest("\"exists\" must be true or false");
    return Precondition{exists->get<bool>() ? Precondition::Kind::exists : Precondition::Kind::missing};
  }
  // A value that is not a string takes the same path as an unreadable time, so both end in one
  // error message that quotes what was sent.
  const std::optional<PreciseTime> time =
      updateTime->is_string() ? parseRfc3339(updateTime->get_ref<const std::string&>()) : std::nullopt;
  if (!time) {
    return badRequest("\"updateTime\" must be an RFC 3339 time such as \"2026-12-15T11:29:19.934000Z\", not " +
                      quotedExcerpt(updateTime->is_string() ? updateTime->get<std::string>() : updateTime->dump()));
  }
  // Nanoseconds beyond the microsecond are passed on as a flag instead of being dropped. Otherwise
  // a time ending in .934000500 would look the same as a stored .934000.
  return Precondition{Precondition::Kind::updatedAt, time->micros, time->extraNanos != 0};
}

// Turns one JSON write into a DocumentWrite without touching the store. It does not check the
// company either; commit() does that with the key of the result, for deletes and updates alike.
Result<DocumentWrite> parseWrite(const DatabaseName& database, const json& write) {
  if (!write.is_object()) return badRequest("a write must be an object");
  for (const char* key : {"updateTransforms", "transform"}) {
    if (write.contains(key)) {
      return unimplemented(std::string("writes with \"") + key + "\" are not supported");
    }
  }
  // Read before the kind of write is known, because a delete and an update carry it in the same
  // way.
  std::optional<Precondition> precondition;
  if (const json* given = findMember(write, "currentDocument")) {
    auto parsed = parsePrecondition(*given);
    if (!parsed) return parsed.error();
    precondition = *parsed;
  }
  if (const json* removed = findMember(write, "delete")) {
    if (!removed->is_string()) return badRequest("\"delete\" must be a document name");
    if (write.contains("updateMask")) return badRequest("\"updateMask\" belongs to an \"update\", not a \"delete\"");
    auto key = parseDocumentName(database, removed->get<std::string>());
    if (!key) return key.error();
    DocumentWrite removal = DocumentWrite::remove(std::move(*key));
    removal.precondition = precondition;
    return removal;
  }
  const json* document = findMember(write, "update");
  if (document == nullptr || !document->is_object()) {
    return badRequest("a write needs \"update\" or \"delete\"");
  }
  const json* name = findMember(*document, "name");
  if (name == nullptr || !name->is_string()) {
    return badRequest("a written document needs its \"name\"");
  }
  auto key = parseDocumentName(database, name->get<std::string>());
  if (!key) return key.error();
  static const json kNoFields = json::object();
  const json* given = findMember(*document, "fields");
  // A missing "fields" counts as an empty map. Without a mask that leaves an empty document, and
  // with one it removes the named fields.
  const json& fields = given != nullptr ? *given : kNoFields;
  // DocumentWrite::replace expects a field map that has passed this check, so it has to come
  // before the write is built.
  if (auto why = checkFields(fields)) return badRequest(*why);
  std::optional<std::vector<std::string>> mask;
  if (const json* given = findMember(write, "updateMask")) {
    auto names = parseMask(*given);
    if (!names) return names.error();
    mask = std::move(*names);
  }
  // The presence of a mask, not its length, decides between changing the named fields and
  // replacing everything.
  DocumentWrite update = mask ? DocumentWrite::patch(std::move(*key), fields, std::move(*mask))
                              : DocumentWrite::replace(std::move(*key), fields);
  update.precondition = precondition;
  return update;
}

// Parses and checks the whole list before the store is called once with all of it. If the last of
// 500 writes is refused, the first 499 have therefore not been applied either.
Result<std::string> commit(DocumentStore& store, const RestTarget& target, const json& body,
                           const auth::Identity& caller) {
  if (auto refused = refuseTransactions(body)) return *refused;
  const std::string& companyId = caller.companyId;
  static const json kNoWrites = json::array();
  const json* given = findMember(body, "writes");
  const json& writes = given != nullptr ? *given : kNoWrites;
  if (!writes.is_array()) return badRequest("\"writes\" must be a list");
  if (writes.size() > kMaxWritesPerCommit) {
    return badRequest("at most " + std::to_string(kMaxWritesPerCommit) + " writes per commit");
  }
  std::vector<DocumentWrite> parsed;
  parsed.reserve(writes.size());
  for (const json& write : writes) {
    auto one = parseWrite(target.database, write);
    if (!one) return one.error();
    // Checked for each write, because a commit is addressed to the root and each write names its
    // own document. One write outside the company refuses the whole commit.
    if (!belongsToCompany(one->key.path(), companyId)) return outsideCompany(one->key.path());
    if (isReadOnly(one->key, companyId)) {
      return forbidden(quotedExcerpt(one->key.path()) + " is kept by the administrator and cannot be written");
    }
    parsed.push_back(std::move(*one));
  }
  // The user id from the sign-in, not from the body, is what the store records as `createBy` on
  // the documents this commit creates.
  auto committed = store.commit(parsed, caller.userId);
  if (!committed) return committed.error();
  json results = json::array();
  // The store returns the times in the order of the writes, so the client can match results to its
  // writes by position.
  for (const std::int64_t updateTime : committed->updateTimes) results.push_back({{"updateTime", rfc3339(updateTime)}});
  return json{{"writeResults", results}, {"commitTime", rfc3339(committed->commitTime)}}.dump();
}

// The JSON text of one document. The stored field map is spliced in as it was stored.
std::string documentJson(const DatabaseName& database, const StoredDocument& document) {
  // The name goes through dump() so that quotes and other special characters in an id are escaped.
  // The fields must not, as they are JSON text already and would come out as one quoted string.
  return "{\"name\":" + json(documentName(database, document.key)).dump() +
         ",\"fields\":" + document.fields + ",\"createTime\":\"" +
         rfc3339(document.createMicros) + "\",\"updateTime\":\"" +
         rfc3339(document.updateMicros) + "\"}";
}

// Reads documents by name. The reply has one entry per requested name in the same order, "found"
// or "missing", which relies on the store returning one result per key.
Result<std::string> batchGet(DocumentStore& store, const RestTarget& target, const json& body,
                             const std::string& companyId) {
  if (auto refused = refuseTransactions(body)) return *refused;
  if (body.contains("mask")) return unimplemented("\"mask\" is not supported");
  static const json kNoNames = json::array();
  const json* given = findMember(body, "documents");
  const json& names = given != nullptr ? *given : kNoNames;
  if (!names.is_array()) return badRequest("\"documents\" must be a list of names");
  if (names.size() > kMaxDocumentsPerGet) {
    return badRequest("at most " + std::to_string(kMaxDocumentsPerGet) + " documents per read");
  }
  std::vector<DocumentKey> keys;
  for (const json& name : names) {
    if (!name.is_string()) return badRequest("\"documents\" must be a list of names");
    auto key = parseDocumentName(target.database, name.get<std::string>());
    if (!key) return key.error();
    // One name outside the company refuses the whole read. Reporting it as "missing" would make a
    // refusal look like an absent document.
    if (!belongsToCompany(key->path(), companyId)) return outsideCompany(key->path());
    keys.push_back(std::move(*key));
  }
  auto found = store.get(keys);
  if (!found) return found.error();
  // Taken once after the read, so all entries of the reply carry the same time.
  const std::string readTime = "\"" + rfc3339(nowMicros()) + "\"";
  std::string reply = "[";
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (i > 0) reply += ',';
    const auto& document = (*found)[i];
    if (document) {
      reply += "{\"found\":" + documentJson(target.database, *document) + ",\"readTime\":" + readTime + "}";
    } else {
      reply += "{\"missing\":" + json(documentName(target.database, keys[i])).dump() +
               ",\"readTime\":" + readTime + "}";
    }
  }
  return reply + "]";
}

// Runs a structured query below the parent document of the request. An empty parent fails the
// company check, so the root collection itself cannot be queried here.
Result<std::string> runQuery(DocumentStore& store, const RestTarget& target, const json& body,
                             const std::string& companyId) {
  if (auto refused = refuseTransactions(body)) return *refused;
  // Queries run below one document; below the company's document they stay in the company.
  if (!belongsToCompany(target.parent, companyId)) return outsideCompany(target.parent);
  const json* structuredQuery = findMember(body, "structuredQuery");
  if (structuredQuery == nullptr) return unimplemented("only structured queries are supported");
  auto plan = planQuery(target.database, target.parent, *structuredQuery);
  if (!plan) return plan.error();
  auto documents = store.query(*plan);
  if (!documents) return documents.error();
  const std::string readTime = "\"" + rfc3339(nowMicros()) + "\"";
  // An empty result is still a list with one entry that holds just the read time, so the client
  // gets a time even when no document matched.
  if (documents->empty()) return "[{\"readTime\":" + readTime + "}]";
  std::string reply = "[";
  for (std::size_t i = 0; i < documents->size(); ++i) {
    if (i > 0) reply += ',';
    reply += "{\"document\":" + documentJson(target.database, (*documents)[i]) +
             ",\"readTime\":" + readTime + "}";
  }
  return reply + "]";
}

// Aggregations over a structured query; only `count` is answered (the client's getCount).
Result<std::string> runAggregationQuery(DocumentStore& store, const RestTarget& target, const json& body,
                                        const std::string& companyId) {
  if (auto refused = refuseTransactions(body)) return *refused;
  if (!belongsToCompany(target.parent, companyId)) return outsideCompany(target.parent);
  const json* aggregation = findMember(body, "structuredAggregationQuery");
  if (aggregation != nullptr && !aggregation->is_object()) {
    return badRequest("\"structuredAggregationQuery\" must be an object");
  }
  const json* structuredQuery = aggregation != nullptr ? findMember(*aggregation, "structuredQuery") : nullptr;
  if (structuredQuery == nullptr) return unimplemented("only structured aggregation queries are supported");
  const json* aggregations = findMember(*aggregation, "aggregations");
  if (aggregations == nullptr || !aggregations->is_array() || aggregations->empty()) {
    return badRequest("\"aggregations\" must be a list");
  }
  // One plan serves all the aggregations of the request, as they share the same structured query.
  auto plan = planQuery(target.database, target.parent, *structuredQuery);
  if (!plan) return plan.error();
  // Filled by the first aggregation and reused by the others, so asking for the count under three
  // aliases costs one count in the store and gives the same number three times.
  std::optional<std::int64_t> counted;
  json fields = json::object();
  for (const json& wanted : *aggregations) {
    if (!wanted.is_object()) return badRequest("an aggregation must be an object");
    const json* count = findMember(wanted, "count");
    const json* alias = findMember(wanted, "alias");
    if (count == nullptr || alias == nullptr || !alias->is_string()) {
      return unimplemented("only \"count\" aggregations with an alias are supported");
    }
    if (findMember(*count, "upTo") != nullptr) return unimplemented("\"upTo\" is not supported");
    if (!counted) {
      auto found = store.count(*plan);
      if (!found) return found.error();
      counted = *found;
    }
    // The count is sent as text, the way the protocol writes 64-bit integers in JSON: 42 under the
    // alias "n" becomes {"n":{"integerValue":"42"}}.
    fields[alias->get<std::string>()] = {{"integerValue", std::to_string(*counted)}};
  }
  const std::string readTime = rfc3339(nowMicros());
  // json::array states that the outer braces are a list with one object; a bare nested initializer
  // list leaves it to the library to choose between object and array.
  return json::array({{{"result", {{"aggregateFields", fields}}}, {"readTime", readTime}}}).dump();
}

constexpr int kMaxDigestRanges = 256;

// Writes the high half of each byte first, so 0x0A becomes "0a" and 32 bytes give 64 characters.
std::string hex(const std::array<unsigned char, 32>& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  for (const unsigned char byte : bytes) {
    text += kDigits[byte >> 4];
    text += kDigits[byte & 0x0F];
  }
  return text;
}

// The documents of one collection below the parent, in id ranges with a digest each, so that
// a computer can check cheaply that it holds what the store holds, and narrow down where not:
// {"collection":"TABLE","from":"<id or empty>","to":"<id or empty>","buckets":N}.
Result<std::string> digest(DocumentStore& store, const RestTarget& target, const json& body,
                           const std::string& companyId) {
  if (!belongsToCompany(target.parent, companyId)) return outsideCompany(target.parent);
  // One segment of a path: the collection is directly below the parent.
  const auto isSegment = [](const std::string& text) {
    return text.find('/') == std::string::npos && isValidSegment(text);
  };
  const json* collection = findMember(body, "collection");
  if (collection == nullptr || !collection->is_string() || !isSegment(collection->get<std::string>())) {
    return badRequest("\"collection\" must name a collection, such as \"APP_LEDGER_MASTER\"");
  }
  auto from = textOr(body, "from", "");
  if (!from) return from.error();
  auto to = textOr(body, "to", "");
  if (!to) return to.error();
  for (const std::string* bound : {&*from, &*to}) {
    if (!bound->empty() && !isSegment(*bound)) {
      return badRequest(quotedExcerpt(*bound) + " is not a document id");
    }
  }
  // std::string compares bytes as unsigned values, which is the order the store uses for ids. An
  // empty `to` means an open end and is exempt, and equal bounds are let through.
  if (!to->empty() && *to < *from) return badRequest("\"to\" must not come before \"from\"");
  const json* buckets = findMember(body, "buckets");
  // The range is checked before the value is narrowed to int for the store. An unsigned number too
  // large for 64 signed bits turns negative in the conversion and is refused by the lower limit.
  if (buckets == nullptr || !buckets->is_number_integer() || buckets->get<std::int64_t>() < 1 ||
      buckets->get<std::int64_t>() > kMaxDigestRanges) {
    return badRequest("\"buckets\" must be a whole number from 1 to " + std::to_string(kMaxDigestRanges));
  }
  auto ranges = store.digest(target.parent + "/" + collection->get<std::string>(), *from, *to,
                             static_cast<int>(buckets->get<std::int64_t>()));
  if (!ranges) return ranges.error();
  json listed = json::array();
  for (const IdRange& range : *ranges) {
    json one{{"from", range.from}, {"to", range.to}, {"count", range.count}, {"digest", hex(range.digest)}};
    // A range of at most one document is also listed by id, version and stamp, in three lists
    // where the same position means the same document. An empty range gets three empty lists.
    if (range.count <= 1) {
      json ids = json::array();
      json updateOn = json::array();
      json updateTimes = json::array();
      for (const IdRange::Entry& entry : range.documents) {
        ids.push_back(entry.id);
        if (!entry.updateOn) {
          // Null keeps the place of a document without a numeric `updateOn`, so the lists stay
          // aligned.
          updateOn.push_back(nullptr);
        } else {
          // Adds the number in the type it has, so an integer stamp is written as an integer and
          // not as a double.
          std::visit([&](auto number) { updateOn.push_back(number); }, *entry.updateOn);
        }
        updateTimes.push_back(rfc3339(entry.updateMicros));
      }
      one["ids"] = std::move(ids);
      one["updateOn"] = std::move(updateOn);
      one["updateTimes"] = std::move(updateTimes);
    }
    listed.push_back(std::move(one));
  }
  return json{{"buckets", std::move(listed)}, {"readTime", rfc3339(nowMicros())}}.dump();
}

}  // namespace

// True for the company's own document and everything below it. An empty company id matches
// nothing, so a caller without a company reaches no document.
bool belongsToCompany(std::string_view documentPath, std::string_view companyId) {
  if (companyId.empty()) return false;
  const std::string company = std::string(kRootCollection) + "/" + std::string(companyId);
  // The slash after the prefix separates the company "C1" from "C12": in "HAULVANE/C12/T/5" the
  // next character is "2", not "/". Equality was tested first, so a path that starts with the
  // prefix here is longer and the index is in range.
  return documentPath == company ||
         (documentPath.starts_with(company) && documentPath[company.size()] == '/');
}

namespace {

// Chooses the handler. The body is checked to be an object first, because the handlers look up its
// members straight away.
Result<std::string> answer(DocumentStore& store, const RestTarget& target, const json& body,
                           const auth::Identity& caller) {
  if (!body.is_object()) return badRequest("the request body must be a JSON object");
  const std::string& companyId = caller.companyId;
  if (target.method == "commit" || target.method == "batchGet") {
    // These two methods are addressed to the root, with the documents named in the body; a parent
    // path in front of them is not a known address. The other methods need the parent, as it says
    // where to read.
    if (!target.parent.empty()) return notFound("unknown path");
    return target.method == "commit" ? commit(store, target, body, caller)
                                     : batchGet(store, target, body, companyId);
  }
  if (target.method == "runQuery") return runQuery(store, target, body, companyId);
  if (target.method == "runAggregationQuery") return runAggregationQuery(store, target, body, companyId);
  if (target.method == "digest") return digest(store, target, body, companyId);
  return notFound("unknown method " + quotedExcerpt(target.method));
}

}  // namespace

Result<std::string> answerDocumentsRequest(DocumentStore& store, const RestTarget& target,
                                           const json& body, const auth::Identity& caller) {
  // Catches the exceptions of the JSON library alone; any other kind passes on to the caller.
  try {
    return answer(store, target, body, caller);
  } catch (const json::exception&) {
    // Every member is read with its type checked; this only keeps a reading that was missed
    // from answering a client's malformed request as an internal error.
    return badRequest("the request has a member of the wrong type");
  }
}

}  // namespace haulvane::server::cloudstore
