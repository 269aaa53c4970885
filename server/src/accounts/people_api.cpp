/*
 * Answers the requests with which a company's owner manages its user accounts and looks at the
 * last backup. answerPeople first refuses unknown operations, then asks the store whether the
 * caller is an active owner, and only then runs the operation. The company is taken from the
 * caller's identity, never from the request, so naming another company in a request has no effect.
 * Operations on an existing account go through companyAccount, and errors of the store come back
 * as refusals with their own status.
 */
#include "accounts/people_api.h"
#include <variant>

#include "accounts/setup_code.h"
#include "backup/backup_status.h"
#include "quoted.h"

namespace haulvane::server::accounts {
namespace {

using nlohmann::json;

constexpr std::string_view kPrefix = "/fsdb/users/";

// What the owner sees of each account.
json listed(const json& row) {
  // Picks the columns by name, so one added to the store's rows does not reach the reply by
  // itself.
  return json{{"id", row["id"]},           {"fullName", row["fullName"]},
              {"userName", row["userName"]}, {"phoneNo", row["phoneNo"]},
              {"lastActive", row["lastActive"]}, {"isOwner", row["isOwner"]},
              {"active", row["active"]}};
}

// The account `id` of the caller's company, or the refusal to answer.
std::variant<json, ServiceReply> companyAccount(AccountStore& store, const auth::Identity& caller,
                                                const json& request) {
  // value() throws on anything but an object, hence the check; a missing id becomes null and gets
  // the 400 below, as a number does.
  const json id = request.is_object() ? request.value("id", json()) : json();
  if (!id.is_string()) return refusal(400, "name the account by its \"id\"");
  auto users = store.companyUsers(caller.companyId);
  if (!users) return refusal(users.error().status, users.error().message);
  for (const json& user : *users) {
    if (user["id"] == id) return user;
  }
  // Another company's account is not the caller's to manage, whether it exists or not.
  return refusal(403, "no account of this company has that id");
}

// The last backup as the owner sees it: null before the first.
ServiceReply backupStatus(const AccountStore& store) {
  auto status = backup::readLastBackup(store.databaseFile().parent_path());
  if (!status) return refusal(status.error().status, status.error().message);
  json lastBackup;  // null
  if (const auto& record = *status) {
    lastBackup = json{{"time", record->timeMillis}, {"size", record->sizeBytes}, {"ok", record->ok},
                      {"file", record->file.string()}, {"problem", record->problem}};
  }
  return {200, json{{"SUCCESS", 1}, {"lastBackup", std::move(lastBackup)}}};
}

}  // namespace

bool isPeoplePath(const std::string& path) { return path.starts_with(kPrefix); }

ServiceReply answerPeople(AccountStore& store, const auth::TokenService& tokens,
                          const std::string& path, const auth::Identity& caller,
                          const json& request) {
  // Relies on isPeoplePath having accepted the path: substr throws std::out_of_range when the path
  // is shorter than the prefix.
  const std::string operation = path.substr(kPrefix.size());
  if (operation != "list" && operation != "add" && operation != "reset-password" &&
      operation != "deactivate" && operation != "backup-status") {
    return refusal(404, "unknown path " + quotedExcerpt(path));
  }
  auto owner = store.isActiveOwner(caller.userId, caller.companyId);
  if (!owner) return refusal(owner.error().status, owner.error().message);
  if (!*owner) return refusal(403, "only the company's owner may manage its users");

  if (operation == "backup-status") return backupStatus(store);

  if (operation == "list") {
    auto users = store.companyUsers(caller.companyId);
    if (!users) return refusal(users.error().status, users.error().message);
    json contents = json::array();
    for (const json& user : *users) contents.push_back(listed(user));
    return {200, json{{"SUCCESS", 1}, {"CONTENTS", std::move(contents)}}};
  }

  if (operation == "add") {
    if (!request.is_object()) return refusal(400, "a new user needs fullName, userName and phoneNo");
    // appName and isOwner keep their defaults, so an account added here is never an owner,
    // whatever the request says.
    UserInput user;
    user.companyId = caller.companyId;
    for (const auto& [name, target] : {std::pair{"fullName", &user.fullName},
                                       std::pair{"userName", &user.userName},
                                       std::pair{"phoneNo", &user.phone}}) {
      const json value = request.value(name, json());
      // The limit counts bytes: 150 two-byte characters make 300 and are refused.
      if (!value.is_string() || value.get<std::string>().empty() || value.get<std::string>().size() > 200) {
        return refusal(400, std::string("\"") + name + "\" must be text of 1 to 200 bytes");
      }
      *target = value.get<std::string>();
    }
    // The store keeps only a hash, so the reply has to hand this password over.
    const std::string password = newFirstPassword();
    auto id = store.addUser(user, password);
    if (!id) return refusal(id.error().status, id.error().message);
    return {200, json{{"SUCCESS", 1}, {"id", *id}, {"password", password}}};
  }

  auto account = companyAccount(store, caller, request);
  if (auto* refused = std::get_if<ServiceReply>(&account)) return *refused;
  const std::string id = std::get<json>(account)["id"].get<std::string>();
  // Without this, an owner could deactivate the very account that manages the company.
  if (id == caller.userId) {
    return refusal(403, "the owner's own account is not managed here");
  }

  if (operation == "reset-password") {
    const std::string password = newFirstPassword();
    // Replaced before the sessions end; the other way round, a sign-in with the old password in
    // between would outlive the reset.
    if (auto set = store.setPassword(id, password); !set) return refusal(set.error().status, set.error().message);
    // Whoever is signed in with the old password is signed out at the next refresh.
    if (auto ended = tokens.endSessions(id); !ended) return refusal(ended.error().status, ended.error().message);
    return {200, json{{"SUCCESS", 1}, {"password", password}}};
  }

  // Reached by elimination: deactivate is the one operation left, so a name newly allowed above
  // needs its own branch before this point.
  if (auto set = store.setActive(id, false); !set) return refusal(set.error().status, set.error().message);
  if (auto ended = tokens.endSessions(id); !ended) return refusal(ended.error().status, ended.error().message);
  return {200, json{{"SUCCESS", 1}}};
}

}  // namespace haulvane::server::accounts
