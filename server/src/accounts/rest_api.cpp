#include "accounts/rest_api.h"

namespace haulvane::server::accounts {

using nlohmann::json;

ServiceReply refusal(int status, const std::string& message) {
  return {status, json{{"SUCCESS", 0}, {"MESSAGE", message}}};
}

ServiceReply answerGetRows(AccountStore& store, const json& request) {
  if (!request.is_object() || !request.contains("tableName") || !request["tableName"].is_string()) {
    return refusal(400, "a read needs \"tableName\" and \"params\"");
  }
  auto read = store.readRows(request["tableName"].get<std::string>(),
                             request.value("params", json::object()));
  if (!read) return refusal(read.error().status, read.error().message);
  if (read->rows.empty()) return {200, json{{"SUCCESS", 0}}};
  return {200, json{{"SUCCESS", 1}, {"CONTENTS", read->rows}}};
}

ServiceReply answerUpdate(AccountStore& store, const json& request) {
  if (!request.is_object() || !request.contains("tableName") || !request["tableName"].is_string()) {
    return refusal(403, "an update needs \"tableName\", \"columns\" and \"params\"");
  }
  auto changed = store.updateRows(request["tableName"].get<std::string>(),
                                  request.value("columns", json()), request.value("params", json()));
  if (!changed) return refusal(changed.error().status, changed.error().message);
  return {200, json{{"SUCCESS", *changed > 0 ? 1 : 0}}};
}

}  // namespace haulvane::server::accounts
