// The three kinds of token of a sign-in, all signed with the server's key:
// - a custom token, handed out by the account service when a password is right, naming the
//   user and the company; short-lived, exchanged at most once for a session;
// - an ID token, sent as "Authorization: Bearer" with every document-store request and with
//   the activity stamp; it names the same user and company and lives one hour;
// - a refresh token, kept by the client to get the next ID token without the password.
// Each kind has its own audience, so one can never stand in for another. Every token also
// carries the user's session generation (see SessionLedger): ending a user's sessions makes
// all of their tokens fail at their next use.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "auth/jwt.h"
#include "auth/session_ledger.h"
#include "result.h"

namespace haulvane::server::auth {

struct Identity {
  std::string userId;
  std::string companyId;
  // The user's session generation when the sign-in began.
  std::int64_t generation = 0;
};

struct TokenLifetimes {
  std::int64_t customSeconds = 3600;
  std::int64_t idSeconds = 3600;
  // Renewed with every refresh, so a computer in use stays signed in; one left unused this
  // long has to sign in again.
  std::int64_t refreshSeconds = 90LL * 24 * 3600;
};

struct SessionTokens {
  std::string idToken;
  std::string refreshToken;
  std::int64_t expiresInSeconds = 0;
};

// The messages of refusals of a token that was valid once; clients sign the user out on them.
inline constexpr const char* kTokenExpired = "the token has expired";
inline constexpr const char* kSessionEnded = "the session has been ended";

class TokenService {
 public:
  // The server always passes its ledger. Without one (tests of the token forms alone) the
  // generation is not checked and custom tokens are not remembered.
  explicit TokenService(const SigningKey& key, TokenLifetimes lifetimes = {},
                        std::shared_ptr<SessionLedger> ledger = nullptr);

  // Valid for the configured lifetime, or for `validSeconds` when given (negative: expired).
  // The identity's generation should be the user's current one (currentGeneration).
  std::string mintCustomToken(const Identity& identity, std::int64_t nowSeconds,
                              std::optional<std::int64_t> validSeconds = std::nullopt) const;
  SessionTokens startSession(const Identity& identity, std::int64_t nowSeconds) const;

  // Each gives the identity a valid token names, or a refusal with status 401 (another status
  // when the ledger could not be read). A custom token is accepted once: accepting it uses it.
  Result<Identity> acceptCustomToken(std::string_view token, std::int64_t nowSeconds) const;
  Result<Identity> verifyIdToken(std::string_view token, std::int64_t nowSeconds) const;
  Result<Identity> verifyRefreshToken(std::string_view token, std::int64_t nowSeconds) const;

  Result<std::int64_t> currentGeneration(const std::string& userId) const;
  // Ends every session of the user: their refresh, ID and unused custom tokens stop working.
  Result<Done> endSessions(const std::string& userId) const;

  // Claims shown to the client (and the security rules of the cloud build) under these names.
  static constexpr const char* kCompanyClaim = "companyId";

 private:
  Result<Identity> verify(std::string_view token, const char* audience,
                          std::int64_t nowSeconds) const;
  // Refuses a token of an ended session (one of an older generation than its user's current).
  Result<Done> checkGeneration(const Identity& identity) const;
  // What may change between two uses of an ID token whose signature and claims were checked
  // before: whether the clock is within its time of validity, and its user's generation.
  Result<Identity> checkCurrent(Identity identity, std::int64_t issuedAt, std::int64_t expiresAt,
                                std::int64_t nowSeconds) const;

  SigningKey key_;
  TokenLifetimes lifetimes_;
  std::shared_ptr<SessionLedger> ledger_;
  // ID tokens whose signature and claims have been checked (see tokens.cpp).
  class CheckedTokens;
  std::shared_ptr<CheckedTokens> checkedIdTokens_;
};

std::int64_t nowSeconds();

}  // namespace haulvane::server::auth
