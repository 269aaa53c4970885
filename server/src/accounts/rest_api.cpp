/*
 * Turns parsed request JSON into a status and a reply body for reads and activity stamps. A read
 * takes one of three paths: the phone look-up, the password check, or a company read that needs a
 * signed-in caller. A stamp goes to the store only after its one id has been matched to the
 * caller's own. The store does the data work, and its errors come back as refusals with their own
 * status and message. The two entry points wrap this in a catch for JSON type errors.
 */
#include "accounts/rest_api.h"

namespace haulvane::server::accounts {

using nlohmann::json;

ServiceReply refusal(int status, const std::string& message) {
  return {status, json{{"SUCCESS", 0}, {"MESSAGE", message}}};
}

namespace {

// Whether `params` holds exactly the fields `names`.
bool hasExactly(const json& params, std::initializer_list<const char*> names) {
  // Equal sizes rule out extra fields and the loop rules out missing ones, provided the names
  // differ from each other. With {id, password, x} the sizes are 3 and 2, so it is not taken for a
  // password check.
  if (!params.is_object() || params.size() != names.size()) return false;
  for (const char* name : names) {
    if (!params.contains(name)) return false;
  }
  return true;
}

ServiceReply rows(std::vector<json> found) {
  // Finding nothing is still a 200, but the body then has no CONTENTS member at all.
  if (found.empty()) return {200, json{{"SUCCESS", 0}}};
  return {200, json{{"SUCCESS", 1}, {"CONTENTS", std::move(found)}}};
}

ServiceReply checkPassword(AccountStore& store, const auth::TokenService& tokens,
                           const json& params, const Requester& from) {
  // Reading a missing key of a const json is undefined, so both fields must exist by now; getRows
  // has made sure of that with hasExactly.
  const json& id = params["id"];
  const json& password = params["password"];
  if (!id.is_string() || !password.is_string()) {
    return refusal(400, "\"id\" and \"password\" must be text");
  }
  auto checked = store.checkPassword(id.get<std::string>(), password.get<std::string>(),
                                     from.clientAddress);
  if (!checked) return refusal(checked.error().status, checked.error().message);
  // The result has two layers: an error when the check could not be made or was refused, handled
  // above, and an empty value when no account matched, handled here.
  if (!*checked) return {200, json{{"SUCCESS", 0}}};
  const json& account = **checked;
  auth::Identity identity{account.value("id", ""), account.value("companyId", "")};
  // Tested before minting, so no token is made for a company id that fails this check.
  if (!isValidCompanyId(identity.companyId)) {
    return refusal(500, "the account's company id cannot name a company");
  }
  // The user's current generation goes into the identity before the token is minted from it.
  auto generation = tokens.currentGeneration(identity.userId);
  if (!generation) return refusal(generation.error().status, generation.error().message);
  identity.generation = *generation;
  ServiceReply reply = rows({account});
  reply.body["TOKEN"] = tokens.mintCustomToken(identity, auth::nowSeconds());
  return reply;
}

ServiceReply getRows(AccountStore& store, const auth::TokenService& tokens, const json& request,
                     const Requester& from) {
  if (!request.is_object() || !request.contains("tableName") || !request["tableName"].is_string()) {
    return refusal(400, "a read needs \"tableName\" and \"params\"");
  }
  const std::string table = request["tableName"].get<std::string>();
  // Absent params become an empty object, which fits neither sign-in read and so falls through to
  // the caller check.
  const json params = request.value("params", json::object());

  // The two reads of the sign-in, answered to anyone.
  if (table == kUserTable && hasExactly(params, {"phoneNo"})) {
    auto found = store.findByPhone(params["phoneNo"], from.clientAddress);
    if (!found) return refusal(found.error().status, found.error().message);
    return rows(std::move(found->rows));
  }
  if (table == kUserTable && hasExactly(params, {"id", "password"})) {
    return checkPassword(store, tokens, params, from);
  }

  if (!from.caller) {
    return refusal(401, "sign-in required: without a token only the sign-in's look-up by "
                        "phone number and password check are answered");
  }
  // The company comes from the caller's identity and not from the request, so params cannot choose
  // another company.
  auto read = store.readCompanyRows(table, params, from.caller->companyId);
  if (!read) return refusal(read.error().status, read.error().message);
  return rows(std::move(read->rows));
}

ServiceReply update(AccountStore& store, const auth::Identity& caller, const json& request) {
  if (!request.is_object() || !request.contains("tableName") || !request["tableName"].is_string()) {
    return refusal(403, "an update needs \"tableName\", \"columns\" and \"params\"");
  }
  const std::string table = request["tableName"].get<std::string>();
  const json params = request.value("params", json());
  // A table other than the company table is compared with the user id; whether it may be stamped
  // at all is left to the store.
  const std::string& own = table == kCompanyTable ? caller.companyId : caller.userId;
  // The id must be the only condition. An id that is not text compares unequal to the string, so
  // the number 7 does not match "7".
  if (!params.is_object() || params.size() != 1 || !params.contains("id") ||
      params["id"] != own) {
    return refusal(403, "only the signed-in user's own account and company may be stamped");
  }
  auto changed = store.stampActivity(table, request.value("columns", json()), params);
  if (!changed) return refusal(changed.error().status, changed.error().message);
  return {200, json{{"SUCCESS", *changed > 0 ? 1 : 0}}};
}

}  // namespace

ServiceReply answerGetRows(AccountStore& store, const auth::TokenService& tokens,
                           const json& request, const Requester& from) {
  try {
    return getRows(store, tokens, request, from);
  } catch (const json::exception&) {
    // Every member is read with its type checked; this only keeps a reading that was missed
    // from answering a client's malformed request as an internal error.
    return refusal(400, "the request has a member of the wrong type");
  }
}

ServiceReply answerUpdate(AccountStore& store, const auth::Identity& caller, const json& request) {
  try {
    return update(store, caller, request);
  } catch (const json::exception&) {
    return refusal(400, "the request has a member of the wrong type");
  }
}

}  // namespace haulvane::server::accounts
