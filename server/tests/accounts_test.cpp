// The account service's rules on a real SQLite file: passwords kept only as hashes and
// verified against one named account of this application, strangers answered only the two
// reads of the sign-in, replies that never carry a password, failures slowed per client
// without locking anyone else out, and the activity stamp as the only update anyone may make.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <thread>

#include "accounts/account_store.h"
#include "accounts/check_slots.h"
#include "accounts/password.h"
#include "accounts/rest_api.h"
#include "store_files.h"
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
    policy.freeClientFailures = 6;
    auto store = AccountStore::open(pool_, policy);
    ASSERT_TRUE(store) << store.error().message;
    store_ = std::move(*store);
    ASSERT_TRUE(store_->addCompany(company("cmp1", "Shree Transport")));
    ASSERT_TRUE(store_->addCompany(company("cmp2", "Other Roadways")));
    auto first = store_->addUser({"cmp1", "9876543210", "Asha Patil", "asha"}, "s3cret Pass");
    ASSERT_TRUE(first) << first.error().message;
    asha_ = *first;
    auto other = store_->addUser({"cmp1", "9876543210", "Ravi", "ravi", "OTHERAPP"}, "other");
    ASSERT_TRUE(other);
    ravi_ = *other;
    // Kiran's account in the other company has Asha's number too: a pair kept from a store
    // made before one number could hold only one active account of the application, which
    // the server no longer makes but still opens and answers.
    auto elsewhere = store_->addUser({"cmp2", "9876500000", "Kiran", "kiran"}, "kiran-pw");
    ASSERT_TRUE(elsewhere) << elsewhere.error().message;
    kiran_ = *elsewhere;
    haulvane::server::testing::givePhoneAsBefore(pool_->file(), kiran_, "9876543210");
  }

  // A read as a stranger from `client`, or as the signed-in `caller`.
  ServiceReply read(const json& params, const std::string& client = "10.0.0.1",
                    std::optional<auth::Identity> caller = std::nullopt) {
    return answerGetRows(*store_, tokens_, {{"tableName", "CRM_SOFT_USER"}, {"params", params}},
                         {client, std::move(caller)});
  }
  ServiceReply check(const std::string& id, const std::string& password,
                     const std::string& client = "10.0.0.1") {
    return read({{"id", id}, {"password", password}}, client);
  }

  haulvane::testing::TempFolder folder_;
  auth::TokenService tokens_{auth::SigningKey{1, 2, 3}};
  std::shared_ptr<ConnectionPool> pool_;
  std::unique_ptr<AccountStore> store_;
  std::string asha_;
  std::string ravi_;
  std::string kiran_;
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

TEST_F(AccountsTest, TheLookUpByPhoneAnswersOnlyWhatChoosingAnAccountNeeds) {
  const ServiceReply reply = read({{"phoneNo", "9876543210"}});
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body["SUCCESS"], 1);
  // This application's accounts of the number, of whichever company, never active yet: in the
  // order added. Not the other application's account, and not which company each is of.
  const json expected = json::array({
      {{"id", asha_}, {"appName", "HAULVANE"}},
      {{"id", kiran_}, {"appName", "HAULVANE"}},
  });
  EXPECT_EQ(reply.body["CONTENTS"], expected);

  // A phone number typed as a number still matches the stored text.
  EXPECT_EQ(read({{"phoneNo", 9876543210}}).body["SUCCESS"], 1);
  EXPECT_EQ(read({{"phoneNo", "1111111111"}}).body, (json{{"SUCCESS", 0}}));
  EXPECT_EQ(read({{"phoneNo", {{"$ne", ""}}}}).status, 400);
}

TEST_F(AccountsTest, APasswordIsCheckedOnlyAgainstTheNamedAccountOfThisApplication) {
  struct Case {
    const char* what;
    std::string id;
    std::string password;
  };
  const std::vector<Case> wrong{
      {"wrong letter case", asha_, "S3cret Pass"},
      {"another account's password", asha_, "other"},
      {"unknown id", "nobody", "s3cret Pass"},
      // Another application's account gets no token, even with its own right password.
      {"another application's account", ravi_, "other"},
  };
  for (const Case& c : wrong) {
    const ServiceReply reply = check(c.id, c.password, std::string("client of ") + c.what);
    EXPECT_EQ(reply.status, 200) << c.what;
    EXPECT_EQ(reply.body, (json{{"SUCCESS", 0}})) << c.what;
  }

  const ServiceReply right = check(asha_, "s3cret Pass");
  EXPECT_EQ(right.status, 200);
  ASSERT_EQ(right.body["SUCCESS"], 1);
  // The verified account with what the session keeps, and never a password.
  const json& row = right.body["CONTENTS"][0];
  EXPECT_EQ(row["id"], asha_);
  EXPECT_EQ(row["companyId"], "cmp1");
  EXPECT_EQ(row["companyName"], "Shree Transport");
  EXPECT_EQ(row["fullName"], "Asha Patil");
  EXPECT_EQ(row["userName"], "asha");
  EXPECT_EQ(row["phoneNo"], "9876543210");
  const std::string text = right.body.dump();
  EXPECT_EQ(text.find("assword"), std::string::npos);
  EXPECT_EQ(text.find("argon2"), std::string::npos);
  // With the sign-in token of this account and its company.
  auto identity = tokens_.acceptCustomToken(right.body["TOKEN"].get<std::string>(), auth::nowSeconds());
  ASSERT_TRUE(identity);
  EXPECT_EQ(identity->userId, asha_);
  EXPECT_EQ(identity->companyId, "cmp1");
}

TEST_F(AccountsTest, StrangersAreAnsweredOnlyTheTwoReadsOfTheSignIn) {
  const std::vector<std::pair<std::string, json>> refused{
      {"CRM_SOFT_USER", json::object()},
      {"CRM_SOFT_USER", {{"id", asha_}}},
      {"CRM_SOFT_USER", {{"companyId", "cmp1"}}},
      {"CRM_SOFT_USER", {{"appName", "HAULVANE"}}},
      {"CRM_SOFT_USER", {{"phoneNo", "9876543210"}, {"appName", "HAULVANE"}}},
      {"CRM_SOFT_USER", {{"phoneNo", "9876543210"}, {"password", "s3cret Pass"}}},
      {"CRM_SOFT_USER", {{"id", asha_}, {"phoneNo", "9876543210"}, {"password", "s3cret Pass"}}},
      {"CRM_SOFT_USER", {{"password", "s3cret Pass"}}},
      {"CRM_SOFT_USER", {{"passwordHash", "x"}}},
      {"CRM_COMPANY", json::object()},
      {"CRM_COMPANY", {{"id", "cmp1"}}},
      {"CRM_COMPANY", {{"phoneNo", "9876543210"}}},
      {"CRM_PAYMENTS", json::object()},
  };
  for (const auto& [table, params] : refused) {
    const ServiceReply reply =
        answerGetRows(*store_, tokens_, {{"tableName", table}, {"params", params}}, {"10.0.0.9", {}});
    EXPECT_EQ(reply.status, 401) << table << " " << params.dump();
    EXPECT_EQ(reply.body["SUCCESS"], 0) << table << " " << params.dump();
    EXPECT_FALSE(reply.body.contains("CONTENTS")) << table << " " << params.dump();
  }
  // No params at all is the read of every row.
  EXPECT_EQ(answerGetRows(*store_, tokens_, {{"tableName", "CRM_COMPANY"}}, {"10.0.0.9", {}}).status, 401);
}

TEST_F(AccountsTest, ASignedInCallerReadsOnlyItsOwnCompany) {
  const auth::Identity caller{asha_, "cmp1"};
  const auto readAs = [&](const char* table, const json& params) {
    return answerGetRows(*store_, tokens_, {{"tableName", table}, {"params", params}}, {"10.0.0.1", caller});
  };
  const ServiceReply users = readAs("CRM_SOFT_USER", json::object());
  ASSERT_EQ(users.status, 200);
  ASSERT_EQ(users.body["CONTENTS"].size(), 2u);
  for (const json& row : users.body["CONTENTS"]) EXPECT_EQ(row["companyId"], "cmp1");
  EXPECT_EQ(readAs("CRM_SOFT_USER", {{"id", kiran_}}).body, (json{{"SUCCESS", 0}}));
  const ServiceReply companies = readAs("CRM_COMPANY", json::object());
  ASSERT_EQ(companies.body["CONTENTS"].size(), 1u);
  EXPECT_EQ(companies.body["CONTENTS"][0]["id"], "cmp1");
  EXPECT_EQ(readAs("CRM_COMPANY", {{"id", "cmp2"}}).body, (json{{"SUCCESS", 0}}));

  // Still no search by password, no hashes, no unknown tables.
  EXPECT_EQ(readAs("CRM_SOFT_USER", {{"companyId", "cmp1"}, {"password", "s3cret Pass"}}).status, 400);
  EXPECT_EQ(readAs("CRM_SOFT_USER", {{"passwordHash", "x"}}).status, 400);
  EXPECT_EQ(readAs("CRM_SOFT_USER", {{"phoneNo", {{"$ne", ""}}}}).status, 400);
  EXPECT_EQ(readAs("CRM_COMPANY", {{"password", "x"}}).status, 400);
  EXPECT_EQ(readAs("CRM_PAYMENTS", json::object()).status, 400);
}

TEST_F(AccountsTest, OneClientsFailuresDoNotLockAnotherClientOut) {
  for (int i = 0; i < 3; ++i) EXPECT_EQ(check(asha_, "guess", "10.0.0.66").body["SUCCESS"], 0);
  // That client is locked for this account now: even the right password is refused, with a
  // status that says so ...
  const ServiceReply locked = check(asha_, "s3cret Pass", "10.0.0.66");
  EXPECT_EQ(locked.status, 429);
  EXPECT_EQ(locked.body["SUCCESS"], 0);
  // ... but it may still sign in to another account, and everybody else to this one.
  EXPECT_EQ(check(kiran_, "kiran-pw", "10.0.0.66").body["SUCCESS"], 1);
  EXPECT_EQ(check(asha_, "s3cret Pass", "10.0.0.7").body["SUCCESS"], 1);
}

TEST_F(AccountsTest, AClientGuessingAcrossAccountsOrUnknownIdsIsLockedToo) {
  // One guess per account stays below the per-account lock; the client's own count does not.
  const std::vector<std::string> targets{asha_, kiran_, "nobody-1", "nobody-2", "nobody-3", "nobody-4"};
  for (const std::string& id : targets) {
    EXPECT_EQ(check(id, "guess", "10.0.0.66").status, 200) << id;
  }
  EXPECT_EQ(check("nobody-5", "guess", "10.0.0.66").status, 429);
  EXPECT_EQ(check(asha_, "s3cret Pass", "10.0.0.66").status, 429);
  EXPECT_EQ(check(asha_, "s3cret Pass", "10.0.0.7").body["SUCCESS"], 1);
}

TEST(FailureThrottle, LocksAfterTheFreeFailuresAndDoublesUpToTheCap) {
  auto now = FailureThrottle::Clock::time_point{} + std::chrono::hours(1);
  FailureThrottle throttle({.freeFailures = 2, .freeClientFailures = 100,
                            .firstLock = std::chrono::seconds(10),
                            .longestLock = std::chrono::seconds(25)},
                           [&] { return now; });
  using std::chrono::seconds;
  const auto zero = FailureThrottle::Clock::duration::zero();
  // A check is counted when admitted: the second one locks the pair for whoever comes next.
  EXPECT_EQ(throttle.admit("a", "u"), zero);
  EXPECT_EQ(throttle.admit("a", "u"), zero);
  EXPECT_EQ(throttle.admit("a", "u"), seconds(10));
  EXPECT_EQ(throttle.admit("b", "u"), zero);  // another client
  EXPECT_EQ(throttle.admit("a", "v"), zero);  // another account
  now += seconds(10);
  EXPECT_EQ(throttle.admit("a", "u"), zero);
  EXPECT_EQ(throttle.admit("a", "u"), seconds(20));
  now += seconds(20);
  EXPECT_EQ(throttle.admit("a", "u"), zero);
  EXPECT_EQ(throttle.admit("a", "u"), seconds(25));
  // A right password clears the pair.
  throttle.succeeded("a", "u");
  EXPECT_EQ(throttle.admit("a", "u"), zero);
  EXPECT_EQ(throttle.admit("a", "u"), zero);
  EXPECT_EQ(throttle.admit("a", "u"), seconds(10));
  // And so does a quiet spell as long as the longest lock, once the lock is over.
  now += seconds(35);
  EXPECT_EQ(throttle.admit("a", "u"), zero);
  EXPECT_EQ(throttle.admit("a", "u"), zero);
  EXPECT_EQ(throttle.admit("a", "u"), seconds(10));
}

TEST(FailureThrottle, ConcurrentChecksCannotOutrunTheLock) {
  FailureThrottle throttle({.freeFailures = 5, .freeClientFailures = 100});
  std::atomic<int> admitted = 0;
  std::vector<std::thread> guesses;
  for (int i = 0; i < 100; ++i) {
    guesses.emplace_back([&] {
      if (throttle.admit("a", "u") == FailureThrottle::Clock::duration::zero()) ++admitted;
    });
  }
  for (auto& guess : guesses) guess.join();
  EXPECT_EQ(admitted, 5);
}

TEST(CheckSlots, AClientRunsOneCheckAtATime) {
  CheckSlots slots;
  auto first = slots.take("a");
  ASSERT_TRUE(first);
  EXPECT_FALSE(slots.take("a"));
  EXPECT_TRUE(slots.take("b"));
  first.reset();
  EXPECT_TRUE(slots.take("a"));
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
  // Nothing but the two stamps changed, and to the server's time rather than the one sent.
  const json row = read({{"id", asha_}}, "10.0.0.1", auth::Identity{asha_, "cmp1"}).body["CONTENTS"][0];
  EXPECT_GT(row["lastActive"], 1700000000123);
  EXPECT_EQ(row["updateOn"], row["lastActive"]);
  EXPECT_EQ(row["companyId"], "cmp1");
  EXPECT_EQ(check(asha_, "s3cret Pass").body["SUCCESS"], 1);
}

TEST_F(AccountsTest, APhoneNumberHoldsOneActiveAccountOfTheApplicationAcrossCompanies) {
  ASSERT_TRUE(store_->addUser({"cmp1", "9000000001", "Meena", "meena"}, "pw-1"));
  struct Case {
    const char* what;
    UserInput user;
    const char* refusal;  // nullptr: added
  };
  const std::vector<Case> cases{
      {"the same company", {"cmp1", "9000000001", "Meena Two", "meena2"},
       "the phone number \"9000000001\" already belongs to an active account of this company, and the "
       "sign-in finds one account per number: give this user another number"},
      {"another company", {"cmp2", "9000000001", "Meena Elsewhere", "meena3"},
       "the phone number \"9000000001\" already belongs to an active account of another company, and the "
       "sign-in finds one account per number: give this user another number"},
      {"a number kept twice from before", {"cmp2", "9876543210", "Third", "third"},
       "the phone number \"9876543210\" already belongs to an active account of this company, and the "
       "sign-in finds one account per number: give this user another number"},
      {"another application", {"cmp2", "9000000001", "Other App", "otherapp", "OTHERAPP"}, nullptr},
      {"another number", {"cmp2", "9000000002", "Neha", "neha"}, nullptr},
  };
  for (const Case& c : cases) {
    auto added = store_->addUser(c.user, "pw");
    if (c.refusal == nullptr) {
      EXPECT_TRUE(added) << c.what << ": " << added.error().message;
      continue;
    }
    ASSERT_FALSE(added) << c.what;
    EXPECT_EQ(added.error().status, 409) << c.what;
    EXPECT_EQ(added.error().message, c.refusal) << c.what;
  }

  // Once the holder is deactivated, the number is free for a new account.
  auto meena = read({{"phoneNo", "9000000001"}}).body["CONTENTS"];
  ASSERT_EQ(meena.size(), 1u);
  ASSERT_TRUE(store_->setActive(meena[0]["id"].get<std::string>(), false));
  EXPECT_TRUE(store_->addUser({"cmp2", "9000000001", "Meena Elsewhere", "meena3"}, "pw"));

  // A store holding a pair from before opens as before, and its look-up still answers both.
  auto reopened = AccountStore::open(pool_);
  ASSERT_TRUE(reopened) << reopened.error().message;
  EXPECT_EQ((*reopened)->findByPhone("9876543210", "127.0.0.1")->rows.size(), 2u);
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
  EXPECT_EQ(users->size(), 3u);
  EXPECT_EQ((*users)[0]["id"].get<std::string>().size(), 20u);
}

}  // namespace
}  // namespace haulvane::server::accounts
