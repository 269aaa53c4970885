#include "accounts/rest_api.h"

namespace haulvane::server::accounts {

using nlohmann::json;

ServiceReply refusal(int status, const std::string& message) {
  return {status, json{{"SUCCESS", 0}, {"MESSAGE", message}}};
}

ServiceReply answerGetRows(AccountStore& store, const auth::TokenService& tokens,
                           const json& request) {
  if (!request.is_object() || !request.contains("tableName") || !request["tableName"].is_string()) {
    return refusal(400, "a read needs \"tableName\" and \"params\"");
  }
  auto read = store.readRows(request["tableName"].get<std::string>(),
                             request.value("params", json::object()));
  if (!read) return refusal(read.error().status, read.error().message);
  if (read->rows.empty()) return {200, json{{"SUCCESS", 0}}};
  json reply{{"SUCCESS", 1}, {"CONTENTS", read->rows}};
  const json params = request.value("params", json::object());
  if (request["tableName"] == kUserTable && params.is_object() && params.contains("password")) {
    // readRows returned the one account whose password was verified.
    const json& account = read->rows.front();
    const json userId = account.value("id", json());
    const json companyId = account.value("companyId", json());
    if (userId.is_string() && companyId.is_string() &&
        isValidCompanyId(companyId.get<std::string>())) {
      reply["TOKEN"] = tokens.mintCustomToken({userId.get<std::string>(), companyId.get<std::string>()},
                                              auth::nowSeconds());
    }
  }
  return {200, reply};
}

ServiceReply answerUpdate(AccountStore& store, const auth::Identity& caller, const json& request) {
  if (!request.is_object() || !request.contains("tableName") || !request["tableName"].is_string()) {
    return refusal(403, "an update needs \"tableName\", \"columns\" and \"params\"");
  }
  const std::string table = request["tableName"].get<std::string>();
  const json params = request.value("params", json());
  const std::string& own = table == kCompanyTable ? caller.companyId : caller.userId;
  if (!params.is_object() || params.size() != 1 || !params.contains("id") ||
      params["id"] != own) {
    return refusal(403, "only the signed-in user's own account and company may be stamped");
  }
  auto changed = store.updateRows(request["tableName"].get<std::string>(),
                                  request.value("columns", json()), request.value("params", json()));
  if (!changed) return refusal(changed.error().status, changed.error().message);
  return {200, json{{"SUCCESS", *changed > 0 ? 1 : 0}}};
}

}  // namespace haulvane::server::accounts
