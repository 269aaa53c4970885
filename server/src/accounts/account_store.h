// The account service's records: companies (CRM_COMPANY) and user accounts (CRM_SOFT_USER),
// as the sign-in reads and stamps them. Passwords exist here only as hashes and never leave
// this module: no row it returns carries a password or its hash.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "accounts/failure_throttle.h"
#include "result.h"
#include "storage/database.h"

namespace haulvane::server::accounts {

inline constexpr const char* kCompanyTable = "CRM_COMPANY";
inline constexpr const char* kUserTable = "CRM_SOFT_USER";

struct CompanyInput {
  std::string id;
  std::string name;
  std::string address1, address2, city, state, pincode, gstin, phone, logoLink;
};

struct UserInput {
  std::string companyId;
  std::string phone;
  std::string fullName;
  std::string userName;
  std::string appName = "HAULVANE";
};

// The outcome of a read: the matching rows (empty when none matched).
struct ReadReply {
  std::vector<nlohmann::json> rows;
};

class AccountStore {
 public:
  static Result<std::unique_ptr<AccountStore>> open(std::shared_ptr<ConnectionPool> pool,
                                                    ThrottlePolicy throttle = {});

  // Rows of `table` whose columns equal every entry of `params`. For CRM_SOFT_USER, a
  // "password" in `params` verifies it instead of matching: the account named by "id" is
  // returned only when the password is right. Unknown tables or columns give status 400; an
  // account locked after repeated failures gives status 429.
  Result<ReadReply> readRows(const std::string& table, const nlohmann::json& params);

  // The activity stamp: sets `lastActive` and/or `updateOn` (numbers) of the row named by
  // `params` {"id"} in CRM_COMPANY or CRM_SOFT_USER. Anything else is refused with status 403
  // and changes nothing. The result is the number of rows changed.
  Result<std::int64_t> updateRows(const std::string& table, const nlohmann::json& columns,
                                  const nlohmann::json& params);

  // Administration (the admin commands; not reachable over the network).
  Result<Done> addCompany(const CompanyInput& company);
  Result<std::string> addUser(const UserInput& user, const std::string& password);
  Result<Done> setPassword(const std::string& userId, const std::string& password);
  Result<std::vector<nlohmann::json>> listUsers();

 private:
  AccountStore(std::shared_ptr<ConnectionPool> pool, ThrottlePolicy throttle)
      : pool_(std::move(pool)), throttle_(throttle) {}
  Result<ReadReply> verifyPassword(const nlohmann::json& params);
  Result<ReadReply> selectRows(const std::string& table, const nlohmann::json& params);

  std::shared_ptr<ConnectionPool> pool_;
  FailureThrottle throttle_;
};

// Company ids name the company's cloud documents and its local database file, so they are
// kept to letters, digits, "_" and "-".
bool isValidCompanyId(const std::string& id);

}  // namespace haulvane::server::accounts
