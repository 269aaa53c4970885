// The three kinds of token of a sign-in, all signed with the server's key:
// - a custom token, handed out by the account service when a password is right, naming the
//   user and the company; short-lived, exchanged once for a session;
// - an ID token, sent as "Authorization: Bearer" with every document-store request and with
//   the activity stamp; it names the same user and company and lives one hour;
// - a refresh token, kept by the client to get the next ID token without the password.
// Each kind has its own audience, so one can never stand in for another.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "auth/jwt.h"
#include "result.h"

namespace haulvane::server::auth {

struct Identity {
  std::string userId;
  std::string companyId;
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

// The message of a refusal of a token that was valid once; clients sign the user out on it.
inline constexpr const char* kTokenExpired = "the token has expired";

class TokenService {
 public:
  explicit TokenService(const SigningKey& key, TokenLifetimes lifetimes = {})
      : key_(key), lifetimes_(lifetimes) {}

  // Valid for the configured lifetime, or for `validSeconds` when given (negative: expired).
  std::string mintCustomToken(const Identity& identity, std::int64_t nowSeconds,
                              std::optional<std::int64_t> validSeconds = std::nullopt) const;
  SessionTokens startSession(const Identity& identity, std::int64_t nowSeconds) const;

  // Each gives the identity a valid token names, or a refusal with status 401.
  Result<Identity> acceptCustomToken(std::string_view token, std::int64_t nowSeconds) const;
  Result<Identity> verifyIdToken(std::string_view token, std::int64_t nowSeconds) const;
  Result<Identity> verifyRefreshToken(std::string_view token, std::int64_t nowSeconds) const;

  // Claims shown to the client (and the security rules of the cloud build) under these names.
  static constexpr const char* kCompanyClaim = "companyId";

 private:
  Result<Identity> verify(std::string_view token, const char* audience,
                          std::int64_t nowSeconds) const;

  SigningKey key_;
  TokenLifetimes lifetimes_;
};

std::int64_t nowSeconds();

}  // namespace haulvane::server::auth
