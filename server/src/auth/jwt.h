// Compact JSON Web Tokens signed with HMAC-SHA-256 ("HS256"): the form of every token the
// server hands out (custom sign-in tokens, ID tokens, refresh tokens). Firebase clients read
// the claims of ID tokens without checking the signature; the server checks it before it
// accepts a token (and remembers an ID token it has checked by its exact text, see TokenService).
#pragma once

#include <array>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "result.h"

namespace haulvane::server::auth {

inline constexpr std::size_t kKeyBytes = 32;
using SigningKey = std::array<unsigned char, kKeyBytes>;

// Tokens longer than this are refused before any decoding.
inline constexpr std::size_t kMaxTokenBytes = 8 * 1024;

std::string signJwt(const SigningKey& key, const nlohmann::json& claims);

// The claims of `token` when its header names HS256 and its signature is right; an error
// (status 401) otherwise. Expiry is the caller's concern.
Result<nlohmann::json> verifyJwt(const SigningKey& key, std::string_view token);

}  // namespace haulvane::server::auth
