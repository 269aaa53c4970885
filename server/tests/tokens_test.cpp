// ID tokens are checked at every use exactly as at the first: a token whose signature and
// claims were already checked is still refused once it has expired, before it is valid, or
// after its user's sessions were ended (by another connection to the database, as the admin
// commands do), and no other text - another user's token, an altered copy, a token of another
// kind or key - is taken for a token checked before.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "auth/session_ledger.h"
#include "auth/tokens.h"
#include "temp_folder.h"

namespace haulvane::server::auth {
namespace {

constexpr std::int64_t kNow = 1'800'000'000;

class TokensTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto pool = ConnectionPool::open(file());
    ASSERT_TRUE(pool) << pool.error().message;
    auto ledger = SessionLedger::open(*pool);
    ASSERT_TRUE(ledger) << ledger.error().message;
    tokens_ = std::make_unique<TokenService>(key_, TokenLifetimes{},
                                             std::shared_ptr<SessionLedger>(std::move(*ledger)));
  }

  std::filesystem::path file() const { return folder_ / "server.sqlite"; }

  // The refusal's message, or "" when the token was accepted as `expected`.
  std::string outcome(const std::string& token, std::int64_t now, const Identity& expected) const {
    auto identity = tokens_->verifyIdToken(token, now);
    if (!identity) return identity.error().message;
    EXPECT_EQ(identity->userId, expected.userId);
    EXPECT_EQ(identity->companyId, expected.companyId);
    EXPECT_EQ(identity->generation, expected.generation);
    return "";
  }

  haulvane::testing::TempFolder folder_;
  const SigningKey key_{1, 2, 3};
  std::unique_ptr<TokenService> tokens_;
};

TEST_F(TokensTest, ACheckedTokenIsStillRefusedOutsideItsTimeOfValidity) {
  const Identity asha{"u-asha", "c1", 0};
  const std::string token = tokens_->startSession(asha, kNow).idToken;
  const std::int64_t lifetime = TokenLifetimes{}.idSeconds;
  struct Case {
    const char* what;
    std::int64_t now;
    std::string refusal;
  };
  const std::vector<Case> cases{
      {"at issue", kNow, ""},
      {"the last second of its life", kNow + lifetime - 1, ""},
      {"at its expiry", kNow + lifetime, kTokenExpired},
      {"long after", kNow + 10 * lifetime, kTokenExpired},
      {"again within its life", kNow + 1, ""},
      {"a clock slightly behind the issuer's", kNow - 300, ""},
      {"a clock far behind the issuer's", kNow - 301, "the token is not valid yet"},
  };
  // Twice through: the first pass checks each case once the token is known, the second
  // makes sure a refusal did not change what a later use is told.
  for (int pass = 0; pass < 2; ++pass) {
    for (const Case& c : cases) EXPECT_EQ(outcome(token, c.now, asha), c.refusal) << c.what << ", pass " << pass;
  }
  // A token first seen after its expiry is refused with the same words.
  const std::string old = tokens_->startSession(asha, kNow - 2 * lifetime).idToken;
  EXPECT_EQ(outcome(old, kNow, asha), kTokenExpired);
}

TEST_F(TokensTest, ACheckedTokenIsRefusedOnceItsUsersSessionsAreEndedElsewhere) {
  const Identity asha{"u-asha", "c1", 0};
  const Identity ravi{"u-ravi", "c1", 0};
  const std::string ashaToken = tokens_->startSession(asha, kNow).idToken;
  const std::string raviToken = tokens_->startSession(ravi, kNow).idToken;
  ASSERT_EQ(outcome(ashaToken, kNow, asha), "");
  ASSERT_EQ(outcome(raviToken, kNow, ravi), "");

  // Another connection to the same file, as an admin command beside the running server.
  {
    auto pool = ConnectionPool::open(file());
    ASSERT_TRUE(pool);
    auto ledger = SessionLedger::open(*pool);
    ASSERT_TRUE(ledger);
    auto ended = (*ledger)->endSessions(asha.userId);
    ASSERT_TRUE(ended) << ended.error().message;
  }
  EXPECT_EQ(outcome(ashaToken, kNow + 1, asha), kSessionEnded);
  EXPECT_EQ(outcome(ashaToken, kNow + 2, asha), kSessionEnded);
  EXPECT_EQ(outcome(raviToken, kNow + 1, ravi), "") << "another user's session is untouched";

  // A sign-in after the end is accepted, and the old token stays refused.
  auto generation = tokens_->currentGeneration(asha.userId);
  ASSERT_TRUE(generation);
  const Identity again{asha.userId, asha.companyId, *generation};
  const std::string next = tokens_->startSession(again, kNow + 3).idToken;
  EXPECT_EQ(outcome(next, kNow + 3, again), "");
  EXPECT_EQ(outcome(next, kNow + 4, again), "");
  EXPECT_EQ(outcome(ashaToken, kNow + 4, asha), kSessionEnded);
}

TEST_F(TokensTest, NoOtherTextIsTakenForACheckedToken) {
  const Identity asha{"u-asha", "c1", 0};
  const Identity kiran{"u-kiran", "c2", 0};
  const SessionTokens ashaSession = tokens_->startSession(asha, kNow);
  const std::string& token = ashaSession.idToken;
  const std::string kiranToken = tokens_->startSession(kiran, kNow).idToken;
  ASSERT_EQ(outcome(token, kNow, asha), "");
  ASSERT_EQ(outcome(kiranToken, kNow, kiran), "");
  // Each known token keeps its own identity.
  EXPECT_EQ(outcome(token, kNow + 1, asha), "");
  EXPECT_EQ(outcome(kiranToken, kNow + 1, kiran), "");

  const auto changedAt = [&](std::size_t at) {
    std::string altered = token;
    altered[at] = altered[at] == 'A' ? 'B' : 'A';
    return altered;
  };
  const std::size_t payload = token.find('.') + 5;
  const TokenService otherKey(SigningKey{9});
  struct Case {
    const char* what;
    std::string text;
  };
  const std::vector<Case> cases{
      {"a changed signature", changedAt(token.size() - 2)},
      {"a changed claim", changedAt(payload)},
      {"a character added", token + "A"},
      {"a character taken away", token.substr(0, token.size() - 1)},
      {"the signed part alone", token.substr(0, token.rfind('.'))},
      {"the same claims under another key", otherKey.startSession(asha, kNow).idToken},
      {"the refresh token of the session", ashaSession.refreshToken},
      {"a custom token", tokens_->mintCustomToken(asha, kNow)},
  };
  for (const Case& c : cases) {
    ASSERT_NE(c.text, token) << c.what;
    auto identity = tokens_->verifyIdToken(c.text, kNow + 1);
    EXPECT_FALSE(identity) << c.what;
    if (!identity) {
      EXPECT_EQ(identity.error().status, 401) << c.what;
    }
  }
  // ... and the known token is no refresh token either.
  EXPECT_FALSE(tokens_->verifyRefreshToken(token, kNow + 1));
  EXPECT_EQ(outcome(token, kNow + 2, asha), "");
}

TEST_F(TokensTest, ManyTokensAreEachCheckedAsTheirOwn) {
  // More users signed in than the server keeps checked tokens of: every token still gives its
  // own user, and the expired ones are refused.
  std::vector<std::pair<Identity, std::string>> sessions;
  for (int i = 0; i < 5000; ++i) {
    const Identity user{"u" + std::to_string(i), i % 2 == 0 ? "c1" : "c2", 0};
    const std::int64_t issued = i % 10 == 0 ? kNow - 7200 : kNow;
    sessions.emplace_back(user, tokens_->startSession(user, issued).idToken);
  }
  for (int round = 0; round < 2; ++round) {
    for (std::size_t i = 0; i < sessions.size(); ++i) {
      const auto& [user, token] = sessions[i];
      ASSERT_EQ(outcome(token, kNow, user), i % 10 == 0 ? kTokenExpired : "") << i << ", round " << round;
    }
  }
}

}  // namespace
}  // namespace haulvane::server::auth
