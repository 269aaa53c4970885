// The account service's records: companies (CRM_COMPANY) and user accounts (CRM_SOFT_USER),
// as the sign-in reads and stamps them. Passwords exist here only as hashes and never leave
// this module: no row it returns carries a password or its hash.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "accounts/check_slots.h"
#include "accounts/failure_throttle.h"
#include "accounts/lookup_limit.h"
#include "result.h"
#include "storage/database.h"

namespace haulvane::server::accounts {

inline constexpr const char* kCompanyTable = "CRM_COMPANY";
inline constexpr const char* kUserTable = "CRM_SOFT_USER";
// The application whose accounts may sign in here; other applications of the maker share the
// tables.
inline constexpr const char* kAppName = "HAULVANE";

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
  std::string appName = kAppName;
  // The account that set the company up; only it may manage the company's users.
  bool isOwner = false;
};

// The outcome of a read: the matching rows (empty when none matched).
struct ReadReply {
  std::vector<nlohmann::json> rows;
};

// Every write that depends on what it has read (no company yet, no other account with the
// phone number) reads and writes in one BEGIN IMMEDIATE transaction, so that two servers or
// admin commands on one data folder cannot both pass the same check.
class AccountStore {
 public:
  using Clock = std::chrono::steady_clock;

  // `now` is the clock of the throttles (tests move it instead of waiting).
  static Result<std::unique_ptr<AccountStore>> open(std::shared_ptr<ConnectionPool> pool,
                                                    ThrottlePolicy throttle = {},
                                                    LookupPolicy lookups = {},
                                                    std::function<Clock::time_point()> now = Clock::now);

  // The sign-in's look-up, made from the address `client`: the active accounts of this
  // application registered under `phoneNo` (text; a number stands for its digits), the most
  // recently active first, each with only what choosing one needs: "id" (for the password
  // check) and "appName" (which the sign-in page checks once more). Other applications'
  // accounts, and which companies the accounts belong to, are not told. Status 429 once
  // `client` has made its allowance of look-ups for the minute (clients on this computer have
  // no limit).
  Result<ReadReply> findByPhone(const nlohmann::json& phoneNo, const std::string& client);

  // The sign-in's password check, made from the address `client`: the account `id` of this
  // application as a read returns it, when `password` is its password; nothing otherwise (a
  // wrong password, an unknown id and another application's account alike, in the same
  // time). Status 429 while the client is locked for this account or for all, or while
  // another check of the same client runs.
  Result<std::optional<nlohmann::json>> checkPassword(const std::string& id,
                                                      const std::string& password,
                                                      const std::string& client);

  // Rows of `table` that belong to the company `companyId` (its users; its own company row)
  // and whose columns equal every entry of `params`. Unknown tables or columns, and a
  // "password" filter, give status 400.
  Result<ReadReply> readCompanyRows(const std::string& table, const nlohmann::json& params,
                                    const std::string& companyId);

  // The activity stamp: sets `lastActive` and/or `updateOn` of the row named by `params`
  // {"id"} in CRM_COMPANY or CRM_SOFT_USER to the server's time in ms. The columns must be
  // given as numbers (the client's time), but their values are not used: a client's clock is
  // not to be trusted, and these times order the accounts of the sign-in's look-up. Anything
  // else is refused with status 403 and changes nothing. The result is the number of rows
  // changed.
  Result<std::int64_t> stampActivity(const std::string& table, const nlohmann::json& columns,
                                     const nlohmann::json& params);

  // Administration (the admin commands; addUser also for the owner). A company id that is
  // taken gives status 409, as does a phone number that an active account of the application
  // already has, in any company (the sign-in finds accounts by that number alone).
  Result<Done> addCompany(const CompanyInput& company);
  Result<std::string> addUser(const UserInput& user, const std::string& password);
  Result<Done> setPassword(const std::string& userId, const std::string& password);
  Result<std::vector<nlohmann::json>> listUsers();
  Result<bool> userExists(const std::string& userId);
  Result<std::int64_t> companyCount();

  // The first start's set-up: the company and its owner's account, made only while the
  // store holds no company (403 otherwise). The result is the owner's account id.
  Result<std::string> setUpFirstCompany(const CompanyInput& company, UserInput owner,
                                        const std::string& password);

  // The owner's management of the company's people.
  Result<bool> isActiveOwner(const std::string& userId, const std::string& companyId);
  // The company's accounts of this application, in the order they were added.
  Result<std::vector<nlohmann::json>> companyUsers(const std::string& companyId);
  // A deactivated account can no longer sign in (its password check fails as a wrong one).
  Result<Done> setActive(const std::string& userId, bool active);

  // The database file the records are kept in; its folder is the server's data folder, where
  // the owner's other views of the server (the last backup) are kept.
  const std::filesystem::path& databaseFile() const { return pool_->file(); }

 private:
  AccountStore(std::shared_ptr<ConnectionPool> pool, ThrottlePolicy throttle, LookupPolicy lookups,
               const std::function<Clock::time_point()>& now)
      : pool_(std::move(pool)), throttle_(throttle, now), lookups_(lookups, now) {}

  std::shared_ptr<ConnectionPool> pool_;
  FailureThrottle throttle_;
  LookupLimit lookups_;
  CheckSlots checks_;
};

// Company ids name the company's cloud documents and its local database file, so they are
// kept to letters, digits, "_" and "-".
bool isValidCompanyId(const std::string& id);

}  // namespace haulvane::server::accounts
