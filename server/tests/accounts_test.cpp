// The account service's rules on a real SQLite file: passwords kept only as hashes and
// verified against one named account, replies that never carry them, failures slowed per
// account, and the activity stamp as the only update anyone may make.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "accounts/account_store.h"
#include "accounts/password.h"
#include "accounts/rest_api.h"
#include "temp_folder.h"

namespace haulvane::server::accounts {
namespace {

using nlohmann::json;

CompanyInput company(const std::string& id, const std::string& name) {
  CompanyInput input;
  input.id = id;
  input.name = name;
  return input;
}

class AccountsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto pool = ConnectionPool::open(folder_ / "accounts.sqlite");
    ASSERT_TRUE(pool) << pool.error().message;
    pool_ = *pool;
    ThrottlePolicy policy;
    policy.freeFailures = 3;
    auto store = AccountStore::open(pool_, policy);
    ASSERT_TRUE(store) << store.error().message;
    store_ = std::move(*store);
    ASSERT_TRUE(store_->addCompany(company("cmp1", "Shree Transport")));
    auto first = store_->addUser({"cmp1", "9876543210", "Asha Patil", "asha"}, "s3cret Pass");
    ASSERT_TRUE(first) << first.error().message;
    asha_ = *first;
    auto other = store_->addUser({"cmp1", "9876543210", "Ravi", "ravi", "OTHERAPP"}, "other");
    ASSERT_TRUE(other);
    ravi_ = *other;
  }

  ServiceReply read(const json& params) {
    return answerGetRows(*store_, tokens_, {{"tableName", "CRM_SOFT_USER"}, {"params", params}});
  }

  testing::TempFolder folder_;
  auth::TokenService tokens_{auth::SigningKey{1, 2, 3}};
  std::shared_ptr<ConnectionPool> pool_;
  std::unique_ptr<AccountStore> store_;
  std::string asha_;
  std::string ravi_;
};

TEST(Passwords, AreHashedWithASaltAndVerifiedExactly) {
  auto first = hashPassword("Tr@nsport 1");
  auto second = hashPassword("Tr@nsport 1");
  ASSERT_TRUE(first && second);
  EXPECT_TRUE(first->starts_with("$argon2id$"));
  EXPECT_NE(*first, *second);  // salted
  EXPECT_EQ(first->find("Tr@nsport"), std::string::npos);
  EXPECT_TRUE(passwordMatches(*first, "Tr@nsport 1"));
  for (const char* wrong : {"tr@nsport 1", "Tr@nsport 1 ", "Tr@nsport", ""}) {
    EXPECT_FALSE(passwordMatches(*first, wrong)) << wrong;
  }
  EXPECT_FALSE(passwordMatches("", "anything"));
}

TEST_F(AccountsTest, ReadsByPhoneReturnEveryAccountWithoutPasswords) {
  const ServiceReply reply = read({{"phoneNo", "9876543210"}});
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body["SUCCESS"], 1);
  ASSERT_EQ(reply.body["CONTENTS"].size(), 2u);
  const json& row = reply.body["CONTENTS"][0];
  EXPECT_EQ(row["id"], asha_);
  EXPECT_EQ(row["companyId"], "cmp1");
  EXPECT_EQ(row["companyName"], "Shree Transport");
  EXPECT_EQ(row["appName"], "HAULVANE");
  EXPECT_EQ(row["fullName"], "Asha Patil");
  EXPECT_EQ(reply.body["CONTENTS"][1]["appName"], "OTHERAPP");
  const std::string text = reply.body.dump();
  EXPECT_EQ(text.find("password"), std::string::npos);
  EXPECT_EQ(text.find("argon2"), std::string::npos);

  // A phone number typed as a number still matches the stored text.
  EXPECT_EQ(read({{"phoneNo", 9876543210}}).body["SUCCESS"], 1);
  const ServiceReply none = read({{"phoneNo", "1111111111"}});
  EXPECT_EQ(none.body, (json{{"SUCCESS", 0}}));
}

TEST_F(AccountsTest, APasswordIsVerifiedOnlyAgainstTheAccountNamedById) {
  struct Case {
    const char* what;
    json params;
    int success;
  };
  const std::vector<Case> cases{
      {"right password", {{"id", asha_}, {"password", "s3cret Pass"}}, 1},
      {"right password and matching phone", {{"id", asha_}, {"phoneNo", "9876543210"}, {"password", "s3cret Pass"}}, 1},
      {"wrong letter case", {{"id", asha_}, {"password", "S3cret Pass"}}, 0},
      {"another account's password", {{"id", asha_}, {"password", "other"}}, 0},
      {"no id: never a search by password", {{"phoneNo", "9876543210"}, {"password", "s3cret Pass"}}, 0},
      {"unknown id", {{"id", "nobody"}, {"password", "s3cret Pass"}}, 0},
      {"phone of the account not matching", {{"id", asha_}, {"phoneNo", "1"}, {"password", "s3cret Pass"}}, 0},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(store_->setPassword(asha_, "s3cret Pass"));  // clears the failure count
    const ServiceReply reply = read(c.params);
    EXPECT_EQ(reply.status, 200) << c.what;
    EXPECT_EQ(reply.body["SUCCESS"], c.success) << c.what;
    if (c.success == 1) {
      ASSERT_EQ(reply.body["CONTENTS"].size(), 1u) << c.what;
      EXPECT_EQ(reply.body["CONTENTS"][0]["id"], asha_);
      EXPECT_FALSE(reply.body["CONTENTS"][0].contains("password"));
      // The right password also gives the sign-in token of this account and its company.
      auto identity = tokens_.acceptCustomToken(reply.body["TOKEN"].get<std::string>(), auth::nowSeconds());
      ASSERT_TRUE(identity) << c.what;
      EXPECT_EQ(identity->userId, asha_);
      EXPECT_EQ(identity->companyId, "cmp1");
    } else {
      EXPECT_FALSE(reply.body.contains("CONTENTS")) << c.what;
      EXPECT_FALSE(reply.body.contains("TOKEN")) << c.what;
    }
  }
  // A read without a password never carries a token.
  EXPECT_FALSE(read({{"id", asha_}}).body.contains("TOKEN"));
}

TEST_F(AccountsTest, RepeatedFailuresLockTheAccountForAWhile) {
  for (int i = 0; i < 3; ++i) EXPECT_EQ(read({{"id", asha_}, {"password", "guess"}}).body["SUCCESS"], 0);
  // Locked now: even the right password is refused, with a status that says so.
  const ServiceReply locked = read({{"id", asha_}, {"password", "s3cret Pass"}});
  EXPECT_EQ(locked.status, 429);
  EXPECT_EQ(locked.body["SUCCESS"], 0);
  // Other accounts are not affected.
  EXPECT_EQ(read({{"id", ravi_}, {"password", "other"}}).body["SUCCESS"], 1);
  // An administrator's new password unlocks it.
  ASSERT_TRUE(store_->setPassword(asha_, "new one"));
  EXPECT_EQ(read({{"id", asha_}, {"password", "new one"}}).body["SUCCESS"], 1);
}

TEST(FailureThrottle, LocksAfterTheFreeFailuresAndDoublesUpToTheCap) {
  auto now = FailureThrottle::Clock::time_point{};
  FailureThrottle throttle({.freeFailures = 2, .firstLock = std::chrono::seconds(10),
                            .longestLock = std::chrono::seconds(25)},
                           [&] { return now; });
  using std::chrono::seconds;
  throttle.recordFailure("u");
  EXPECT_EQ(throttle.lockedFor("u"), FailureThrottle::Clock::duration::zero());
  throttle.recordFailure("u");
  EXPECT_EQ(throttle.lockedFor("u"), seconds(10));
  now += seconds(10);
  EXPECT_EQ(throttle.lockedFor("u"), FailureThrottle::Clock::duration::zero());
  throttle.recordFailure("u");
  EXPECT_EQ(throttle.lockedFor("u"), seconds(20));
  throttle.recordFailure("u");
  EXPECT_EQ(throttle.lockedFor("u"), seconds(25));
  EXPECT_EQ(throttle.lockedFor("someone else"), FailureThrottle::Clock::duration::zero());
  throttle.recordSuccess("u");
  EXPECT_EQ(throttle.lockedFor("u"), FailureThrottle::Clock::duration::zero());
}

TEST_F(AccountsTest, OnlyTheActivityStampMayBeUpdated) {
  const auto update = [&](json request) { return answerUpdate(*store_, {asha_, "cmp1"}, request); };
  const json stamp{{"lastActive", 1700000000123}, {"updateOn", 1700000000123}};

  EXPECT_EQ(update({{"tableName", "CRM_COMPANY"}, {"columns", stamp}, {"params", {{"id", "cmp1"}}}}).body["SUCCESS"], 1);
  EXPECT_EQ(update({{"tableName", "CRM_SOFT_USER"}, {"columns", stamp}, {"params", {{"id", asha_}}}}).body["SUCCESS"], 1);

  const std::vector<std::pair<const char*, json>> refused{
      {"a password", {{"tableName", "CRM_SOFT_USER"}, {"columns", {{"password", "x"}}}, {"params", {{"id", asha_}}}}},
      {"another column", {{"tableName", "CRM_SOFT_USER"}, {"columns", {{"companyId", "cmp2"}, {"lastActive", 1}}}, {"params", {{"id", asha_}}}}},
      {"a text stamp", {{"tableName", "CRM_SOFT_USER"}, {"columns", {{"lastActive", "1"}}}, {"params", {{"id", asha_}}}}},
      {"no columns", {{"tableName", "CRM_SOFT_USER"}, {"columns", json::object()}, {"params", {{"id", asha_}}}}},
      {"every row", {{"tableName", "CRM_SOFT_USER"}, {"columns", stamp}, {"params", json::object()}}},
      {"rows by phone", {{"tableName", "CRM_SOFT_USER"}, {"columns", stamp}, {"params", {{"phoneNo", "9876543210"}}}}},
      {"an id and more", {{"tableName", "CRM_SOFT_USER"}, {"columns", stamp}, {"params", {{"id", asha_}, {"appName", "HAULVANE"}}}}},
      {"another user's row", {{"tableName", "CRM_SOFT_USER"}, {"columns", stamp}, {"params", {{"id", ravi_}}}}},
      {"an unknown user", {{"tableName", "CRM_SOFT_USER"}, {"columns", stamp}, {"params", {{"id", "nobody"}}}}},
      {"another company", {{"tableName", "CRM_COMPANY"}, {"columns", stamp}, {"params", {{"id", "cmp2"}}}}},
      {"the company by the user's id", {{"tableName", "CRM_COMPANY"}, {"columns", stamp}, {"params", {{"id", asha_}}}}},
      {"another table", {{"tableName", "sqlite_master"}, {"columns", stamp}, {"params", {{"id", asha_}}}}},
      {"no table", {{"columns", stamp}, {"params", {{"id", asha_}}}}},
  };
  for (const auto& [what, request] : refused) {
    const ServiceReply reply = update(request);
    EXPECT_EQ(reply.status, 403) << what;
    EXPECT_EQ(reply.body["SUCCESS"], 0) << what;
  }
  // Nothing but the two stamps changed.
  const json row = read({{"id", asha_}}).body["CONTENTS"][0];
  EXPECT_EQ(row["lastActive"], 1700000000123);
  EXPECT_EQ(row["companyId"], "cmp1");
  EXPECT_EQ(read({{"id", asha_}, {"password", "s3cret Pass"}}).body["SUCCESS"], 1);
}

TEST_F(AccountsTest, UnknownTablesAndColumnsAreBadRequests) {
  EXPECT_EQ(answerGetRows(*store_, tokens_, {{"tableName", "CRM_PAYMENTS"}, {"params", json::object()}}).status, 400);
  EXPECT_EQ(read({{"passwordHash", "x"}}).status, 400);
  EXPECT_EQ(read({{"phoneNo", {{"$ne", ""}}}}).status, 400);
  EXPECT_EQ(answerGetRows(*store_, tokens_, {{"tableName", "CRM_COMPANY"}, {"params", {{"password", "x"}}}}).status, 400);
}

TEST_F(AccountsTest, AdministrationChecksItsInput) {
  EXPECT_EQ(store_->addCompany(company("cmp1", "Again")).error().status, 409);
  EXPECT_FALSE(store_->addCompany(company("../x", "Bad")));
  EXPECT_FALSE(store_->addCompany(company("cmp2", "")));
  EXPECT_EQ(store_->addUser({"nope", "1", "A", "a"}, "pw").error().status, 404);
  EXPECT_FALSE(store_->addUser({"cmp1", "1", "A", "a"}, ""));
  EXPECT_EQ(store_->setPassword("nobody", "pw").error().status, 404);
  auto users = store_->listUsers();
  ASSERT_TRUE(users);
  EXPECT_EQ(users->size(), 2u);
  EXPECT_EQ((*users)[0]["id"].get<std::string>().size(), 20u);
}

}  // namespace
}  // namespace haulvane::server::accounts
