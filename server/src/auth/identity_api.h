// The few identity endpoints that the Firebase Auth client calls when it is pointed at this
// server (connectAuthEmulator): sign-in with a custom token, the account look-up that follows
// it, and the exchange of a refresh token for a new ID token. Paths are those the client forms
// for an emulator: "/identitytoolkit.googleapis.com/v1/accounts:…" and
// "/securetoken.googleapis.com/v1/token". Errors use the client's error shape, whose message is
// the code the client maps to its own errors (TOKEN_EXPIRED signs the client's user out).
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "auth/tokens.h"

namespace haulvane::server::auth {

inline constexpr const char* kCustomTokenPath =
    "/identitytoolkit.googleapis.com/v1/accounts:signInWithCustomToken";
inline constexpr const char* kLookupPath = "/identitytoolkit.googleapis.com/v1/accounts:lookup";
inline constexpr const char* kRefreshPath = "/securetoken.googleapis.com/v1/token";

bool isIdentityPath(std::string_view path);

struct IdentityReply {
  int status = 200;
  nlohmann::json body;
  // Whom the request was for, when a token named someone (for the request log).
  std::string userId;
};

// `body` is the raw request body: JSON for the identity toolkit, a form for the token exchange.
IdentityReply answerIdentityRequest(const TokenService& tokens, std::string_view path,
                                    std::string_view body, std::int64_t nowSeconds);

}  // namespace haulvane::server::auth
