// Account passwords, kept only as argon2id hashes (libsodium's crypto_pwhash_str with the
// interactive limits). Hashing is deliberately costly in memory and time, so the number of
// hashes computed at once is bounded: a burst of sign-ins queues instead of exhausting memory.
#pragma once

#include <string>
#include <string_view>

#include "result.h"

namespace haulvane::server::accounts {

// The encoded hash (algorithm, limits, salt and hash in one text) of `password`.
Result<std::string> hashPassword(std::string_view password);

// Whether `password` matches `encodedHash`; the comparison takes the same time wherever the
// texts differ.
bool passwordMatches(const std::string& encodedHash, std::string_view password);

// Spends the time of one verification without an account, so that an unknown account
// answers no faster than a wrong password.
void spendVerificationTime(std::string_view password);

}  // namespace haulvane::server::accounts
