// The key that signs every token of this server. It is made from a strong random source the
// first time the server opens its data folder and kept there in a file only the server's user
// may read, so tokens survive restarts and no key is ever built into the program.
#pragma once

#include <filesystem>

#include "auth/jwt.h"
#include "result.h"

namespace haulvane::server::auth {

inline constexpr const char* kSigningKeyFile = "token-signing.key";

Result<SigningKey> loadOrCreateSigningKey(const std::filesystem::path& dataDir);

}  // namespace haulvane::server::auth
