// The sign-in's reads without a token, on a real SQLite file with the throttles' clock moved by
// the test: the look-up by phone number tells no more than the sign-in page needs and only a
// few times a minute to one client of the network; password guesses spread over many
// addresses are slowed per account, by a delay that never shuts the account's user out.
#include <gtest/gtest.h>

#include <regex>
#include <thread>

#include <nlohmann/json.hpp>

#include "accounts/account_store.h"
#include "accounts/rest_api.h"
#include "clock.h"
#include "store_files.h"
#include "temp_folder.h"

namespace haulvane::server::accounts {
namespace {

using nlohmann::json;
using std::chrono::seconds;

// Company ids that cannot occur inside a record id (letters and digits only).
constexpr const char* kNorth = "north-roadways";
constexpr const char* kSouth = "south-carriers";
constexpr const char* kOther = "other-app-co";
constexpr const char* kPhone = "9000000001";

class SignInLookUpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto pool = ConnectionPool::open(folder_ / "accounts.sqlite");
    ASSERT_TRUE(pool) << pool.error().message;
    auto store = AccountStore::open(*pool, {}, {}, [this] { return now_; });
    ASSERT_TRUE(store) << store.error().message;
    store_ = std::move(*store);
    for (const char* id : {kNorth, kSouth, kOther}) {
      CompanyInput company;
      company.id = id;
      company.name = id;
      ASSERT_TRUE(store_->addCompany(company));
    }
  }

  std::string addUser(const char* company, const char* phone, const char* password,
                      const char* app = kAppName) {
    auto added = store_->addUser({company, phone, "P", "p", app}, password);
    EXPECT_TRUE(added) << added.error().message;
    return added ? *added : std::string();
  }

  // The activity stamp of `user`, on a later millisecond than any stamp before it.
  void stamp(const std::string& user) {
    const std::int64_t start = nowMillis();
    while (nowMillis() == start) std::this_thread::yield();
    ASSERT_TRUE(store_->stampActivity(kUserTable, {{"lastActive", 0}}, {{"id", user}}));
  }

  ServiceReply lookUp(const std::string& phone, const std::string& client = "10.0.0.1") {
    return answerGetRows(*store_, tokens_, {{"tableName", kUserTable}, {"params", {{"phoneNo", phone}}}},
                         {client, std::nullopt});
  }
  ServiceReply check(const std::string& id, const std::string& password, const std::string& client) {
    return answerGetRows(*store_, tokens_,
                         {{"tableName", kUserTable}, {"params", {{"id", id}, {"password", password}}}},
                         {client, std::nullopt});
  }

  // The wait a 429 names ("try again in N seconds").
  static seconds waitIn(const ServiceReply& reply) {
    std::smatch found;
    const std::string message = reply.body.value("MESSAGE", "");
    EXPECT_TRUE(std::regex_search(message, found, std::regex("try again in ([0-9]+) seconds"))) << message;
    return found.empty() ? seconds(0) : seconds(std::stoll(found[1]));
  }

  haulvane::testing::TempFolder folder_;
  AccountStore::Clock::time_point now_ = AccountStore::Clock::time_point{} + std::chrono::hours(1);
  auth::TokenService tokens_{auth::SigningKey{4, 5, 6}};
  std::unique_ptr<AccountStore> store_;
};

TEST_F(SignInLookUpTest, TheLookUpAnswersThisApplicationsActiveAccountsNewestFirstAndNoMore) {
  const std::string north = addUser(kNorth, kPhone, "North-Pass-1");
  // Two active accounts of the application under one number, as a store made before the rule
  // against it keeps them, and a deactivated third.
  const std::string south = addUser(kSouth, "9000000091", "South-Pass-1");
  haulvane::server::testing::givePhoneAsBefore(store_->databaseFile(), south, kPhone);
  const std::string other = addUser(kOther, kPhone, "Other-Pass-1", "LEDGERLY");
  const std::string gone = addUser(kOther, "9000000092", "Gone-Pass-1");
  ASSERT_TRUE(store_->setActive(gone, false));
  haulvane::server::testing::givePhoneAsBefore(store_->databaseFile(), gone, kPhone);
  // The other application's account and the deactivated one are the most recently active.
  stamp(south);
  stamp(north);
  stamp(other);
  stamp(gone);

  const auto ids = [](const ServiceReply& reply) {
    std::vector<std::string> found;
    for (const json& row : reply.body.value("CONTENTS", json::array())) found.push_back(row.value("id", ""));
    return found;
  };
  const ServiceReply found = lookUp(kPhone);
  ASSERT_EQ(found.status, 200);
  EXPECT_EQ(ids(found), (std::vector<std::string>{north, south}));
  for (const json& row : found.body["CONTENTS"]) {
    // Only what the sign-in page uses: the id to check the password of, the application it
    // checks once more.
    EXPECT_EQ(row, (json{{"id", row["id"]}, {"appName", "HAULVANE"}}));
  }
  const std::string text = found.body.dump();
  for (const char* company : {kNorth, kSouth, kOther}) EXPECT_EQ(text.find(company), std::string::npos) << text;
  EXPECT_EQ(text.find(other), std::string::npos);
  EXPECT_EQ(text.find(gone), std::string::npos);

  // The order follows the activity as the server stamped it.
  stamp(south);
  EXPECT_EQ(ids(lookUp(kPhone)), (std::vector<std::string>{south, north}));
  // A number with only another application's or a deactivated account has none to sign in.
  addUser(kOther, "9000000002", "Other-Pass-2", "LEDGERLY");
  EXPECT_EQ(lookUp("9000000002").body, (json{{"SUCCESS", 0}}));
  // The company comes with the password check, which the sign-in makes next.
  const ServiceReply checked = check(south, "South-Pass-1", "10.0.0.1");
  ASSERT_EQ(checked.body["SUCCESS"], 1);
  EXPECT_EQ(checked.body["CONTENTS"][0]["companyId"], kSouth);
}

TEST_F(SignInLookUpTest, AClientOfTheNetworkMakesAtMostTenLookUpsAMinute) {
  const std::string north = addUser(kNorth, kPhone, "North-Pass-1");
  // Ten look-ups a second apart, found or not.
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(lookUp(i % 2 == 0 ? kPhone : "98765432" + std::to_string(10 + i)).status, 200) << i;
    now_ += seconds(1);
  }
  const ServiceReply refused = lookUp(kPhone);
  EXPECT_EQ(refused.status, 429);
  EXPECT_EQ(refused.body["SUCCESS"], 0);
  EXPECT_FALSE(refused.body.contains("CONTENTS"));
  EXPECT_EQ(waitIn(refused), seconds(50));
  // Another client has its own allowance; the password check is not a look-up; this computer
  // is not limited.
  EXPECT_EQ(lookUp(kPhone, "10.0.0.2").status, 200);
  EXPECT_EQ(check(north, "North-Pass-1", "10.0.0.1").body["SUCCESS"], 1);
  for (int i = 0; i < 30; ++i) {
    EXPECT_EQ(lookUp(kPhone, i % 2 == 0 ? "127.0.0.1" : "::1").status, 200) << i;
  }

  // The window slides: each look-up frees its place a minute after it was made.
  now_ += seconds(49);  // 59 s after the first
  EXPECT_EQ(lookUp(kPhone).status, 429);
  now_ += seconds(1);
  EXPECT_EQ(lookUp(kPhone).status, 200);
  EXPECT_EQ(lookUp(kPhone).status, 429);
  now_ += seconds(1);
  EXPECT_EQ(lookUp(kPhone).status, 200);
}

TEST_F(SignInLookUpTest, GuessesFromManyAddressesDelayTheAccountButNeverShutItsUserOut) {
  const std::string north = addUser(kNorth, kPhone, "North-Pass-1");
  const std::string south = addUser(kSouth, "9000000002", "South-Pass-1");
  const ThrottlePolicy policy;
  int address = 0;
  const auto fresh = [&] { return "10.1.0." + std::to_string(++address); };

  // One guess from each of many addresses: no address reaches its own limit.
  for (int i = 0; i < policy.freeAccountFailures; ++i) {
    EXPECT_EQ(check(north, "guess " + std::to_string(i), fresh()).body, (json{{"SUCCESS", 0}})) << i;
  }
  // Now every check of the account waits, even with the right password from a new address ...
  const ServiceReply delayed = check(north, "North-Pass-1", fresh());
  EXPECT_EQ(delayed.status, 429);
  EXPECT_EQ(delayed.body["SUCCESS"], 0);
  EXPECT_EQ(waitIn(delayed), policy.firstAccountDelay);
  // ... other accounts do not ...
  EXPECT_EQ(check(south, "South-Pass-1", "10.1.0.1").body["SUCCESS"], 1);
  // ... and once the delay is over the right password gets through.
  now_ += policy.firstAccountDelay;
  const ServiceReply through = check(north, "North-Pass-1", fresh());
  EXPECT_EQ(through.body["SUCCESS"], 1);
  EXPECT_TRUE(through.body.contains("TOKEN"));

  // A patient guesser waits out every delay, each from a new address: the delays grow, up to
  // their cap and no further.
  std::vector<seconds> waits;
  for (int guesses = 0; guesses < 9;) {
    const ServiceReply reply = check(north, "patient guess", fresh());
    if (reply.status == 429) {
      waits.push_back(waitIn(reply));
      now_ += waits.back();
      continue;
    }
    EXPECT_EQ(reply.body, (json{{"SUCCESS", 0}}));
    ++guesses;
  }
  ASSERT_GE(waits.size(), 8u);
  for (std::size_t i = 1; i < waits.size(); ++i) EXPECT_GE(waits[i], waits[i - 1]) << i;
  EXPECT_EQ(waits.back(), policy.longestAccountDelay);
  for (const seconds wait : waits) EXPECT_LE(wait, policy.longestAccountDelay);

  // The account's user, in the middle of it all, gets in after at most that long.
  const std::string mine = fresh();
  const ServiceReply waiting = check(north, "North-Pass-1", mine);
  ASSERT_EQ(waiting.status, 429);
  EXPECT_LE(waitIn(waiting), policy.longestAccountDelay);
  now_ += waitIn(waiting);
  EXPECT_EQ(check(north, "North-Pass-1", mine).body["SUCCESS"], 1);
}

TEST(FailureThrottle, AnAccountsDelayDoublesUpToItsCapAndOnlyChecksItAdmitsCount) {
  auto now = FailureThrottle::Clock::time_point{} + std::chrono::hours(1);
  FailureThrottle throttle({.freeFailures = 100, .freeClientFailures = 100,
                            .firstLock = seconds(30), .longestLock = seconds(15 * 60),
                            .freeAccountFailures = 3, .firstAccountDelay = seconds(10),
                            .longestAccountDelay = seconds(35)},
                           [&] { return now; });
  const auto zero = FailureThrottle::Clock::duration::zero();
  EXPECT_EQ(throttle.admit("a", "u"), zero);
  EXPECT_EQ(throttle.admit("b", "u"), zero);
  EXPECT_EQ(throttle.admit("c", "u"), zero);  // the third failure starts the delay
  EXPECT_EQ(throttle.admit("d", "u"), seconds(10));
  EXPECT_EQ(throttle.admit("a", "v"), zero);  // another account
  // Refused checks do not count: the delay runs out as it was set.
  now += seconds(4);
  EXPECT_EQ(throttle.admit("e", "u"), seconds(6));
  now += seconds(6);
  EXPECT_EQ(throttle.admit("e", "u"), zero);
  EXPECT_EQ(throttle.admit("f", "u"), seconds(20));
  now += seconds(20);
  EXPECT_EQ(throttle.admit("f", "u"), zero);
  EXPECT_EQ(throttle.admit("g", "u"), seconds(35));  // 40, capped
  now += seconds(35);
  EXPECT_EQ(throttle.admit("g", "u"), zero);
  EXPECT_EQ(throttle.admit("h", "u"), seconds(35));
  // A right password refunds its own count but keeps the delay others' guesses earned.
  now += seconds(35);
  EXPECT_EQ(throttle.admit("h", "u"), zero);
  throttle.succeeded("h", "u");
  EXPECT_EQ(throttle.admit("i", "u"), seconds(35));
  // A quiet spell as long as the longest lock forgets the account's failures.
  now += seconds(35) + seconds(15 * 60);
  EXPECT_EQ(throttle.admit("j", "u"), zero);
  EXPECT_EQ(throttle.admit("k", "u"), zero);
  EXPECT_EQ(throttle.admit("l", "u"), zero);
  EXPECT_EQ(throttle.admit("m", "u"), seconds(10));
}

}  // namespace
}  // namespace haulvane::server::accounts
