/*
 * Validates the set-up request and carries it out in a fixed order: shape of the body, right of
 * the client to set up, fields, then the writes. The company and its owner are stored first, and
 * the detail document follows because it needs the owner's id. setupStatus only informs the page;
 * answerSetup does not consult it.
 */
#include "accounts/setup_api.h"

#include "accounts/company_detail.h"
#include "accounts/setup_code.h"
#include "ids.h"

namespace haulvane::server::accounts {
namespace {

using nlohmann::json;

// Counted in bytes, not characters: 200 bytes pass and 201 do not, so letters of three bytes each
// reach the limit after 66.
constexpr std::size_t kMaxFieldBytes = 200;

// The text of `object[name]`: empty when absent, nothing when present but not short text.
std::optional<std::string> textField(const json& object, const char* name) {
  // A JSON null counts as absent. Required fields are caught later by the tests for empty text.
  if (!object.contains(name) || object[name].is_null()) return std::string();
  if (!object[name].is_string()) return std::nullopt;
  std::string value = object[name].get<std::string>();
  if (value.size() > kMaxFieldBytes) return std::nullopt;
  return value;
}

}  // namespace

json setupStatus(AccountStore& store, const std::string& clientAddress) {
  auto companies = store.companyCount();
  // A failed count is reported as closed, the same as when a company exists.
  const bool open = companies && *companies == 0;
  return json{{"setupOpen", open}, {"setupNeedsCode", open && !isLoopbackClient(clientAddress)}};
}

ServiceReply answerSetup(AccountStore& store, cloudstore::DocumentStore& documents,
                         const json& request, const SetupAccess& access) {
  if (!request.is_object()) return refusal(400, "set-up needs \"company\" and \"owner\"");
  const json company = request.value("company", json::object());
  const json owner = request.value("owner", json::object());
  if (!company.is_object() || !owner.is_object()) {
    return refusal(400, "\"company\" and \"owner\" must be objects");
  }

  // Who may set up: this computer, or whoever read the code in the server's log.
  if (!isLoopbackClient(access.clientAddress)) {
    // A missing code becomes null and fails the text test. An empty expected code is turned down
    // by setupCodeMatches, so a start that printed no code admits no remote client.
    const json code = request.value("setupCode", json());
    if (!code.is_string() || !setupCodeMatches(access.setupCode, code.get<std::string>())) {
      return refusal(403, "set-up from another computer needs the set-up code from the server's log");
    }
  }

  CompanyInput input;
  UserInput user;
  std::optional<std::string> password = textField(owner, "password");
  // Pairs each source object with its field names and the members they fill, so one loop applies
  // the same limit to them all. A new text field needs just an entry here.
  const std::pair<const json*, std::vector<std::pair<const char*, std::string*>>> groups[] = {
      {&company,
       {{"companyName", &input.name}, {"address1", &input.address1}, {"address2", &input.address2},
        {"city", &input.city}, {"state", &input.state}, {"pincode", &input.pincode},
        {"gstin", &input.gstin}, {"phoneNo", &input.phone}}},
      {&owner, {{"fullName", &user.fullName}, {"userName", &user.userName}, {"phoneNo", &user.phone}}},
  };
  for (const auto& [object, fields] : groups) {
    for (const auto& [name, target] : fields) {
      auto value = textField(*object, name);
      if (!value) return refusal(400, std::string("\"") + name + "\" must be text of at most 200 bytes");
      *target = std::move(*value);
    }
  }
  // Only a password that is present but unusable stops here; a missing one is empty text and fails
  // the length test below.
  if (!password) return refusal(400, "\"password\" must be text");
  if (input.name.empty()) return refusal(400, "the company needs a name");
  if (user.fullName.empty() || user.userName.empty() || user.phone.empty()) {
    return refusal(400, "the owner needs a full name, a user name and a mobile number");
  }
  if (password->size() < kMinPasswordLength) {
    return refusal(400, "the password needs at least 8 characters");
  }

  // Made here because the stored company, the detail document and the reply must all carry the
  // same id.
  input.id = newRecordId();
  // Whether a first company may still be made is left to this call, whose error supplies the
  // status and message of the refusal.
  auto ownerId = store.setUpFirstCompany(input, user, *password);
  if (!ownerId) return refusal(ownerId.error().status, ownerId.error().message);
  if (auto written = writeCompanyDetail(documents, input, *ownerId); !written) {
    // The company and its owner exist; the detail can be written again by add-company's
    // administrator, and the sign-in works without it.
    return refusal(500, "the company was made, but its detail document could not be written: " +
                            written.error().message);
  }
  return {200, json{{"SUCCESS", 1}, {"companyId", input.id}, {"userId", *ownerId}}};
}

}  // namespace haulvane::server::accounts
