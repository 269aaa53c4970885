/*
 * Hashes and verifies passwords through libsodium, initialising it on first use and letting at
 * most two computations run at a time across all threads.
 */
#include "accounts/password.h"

#include <sodium.h>

#include <semaphore>

namespace haulvane::server::accounts {
namespace {

// Each hash holds crypto_pwhash_MEMLIMIT_INTERACTIVE (64 MiB) while it runs.
std::counting_semaphore<> hashingSlots(2);

// Gives the slot back on every way out of a function, including the early error return.
class HashingSlot {
 public:
  HashingSlot() { hashingSlots.acquire(); }
  ~HashingSlot() { hashingSlots.release(); }
  HashingSlot(const HashingSlot&) = delete;
  HashingSlot& operator=(const HashingSlot&) = delete;
};

bool sodiumReady() {
  // sodium_init gives 1 when already initialised, so only a negative result is a failure.
  static const bool ready = sodium_init() >= 0;
  return ready;
}

const std::string& decoyHash() {
  // Hashed once, on first use. spendVerificationTime evaluates this before passwordMatches takes
  // its slot, so no thread holds one slot while waiting for another.
  static const std::string hash = [] {
    auto made = hashPassword("decoy password of no account");
    return made ? *made : std::string();
  }();
  return hash;
}

}  // namespace

Result<std::string> hashPassword(std::string_view password) {
  if (!sodiumReady()) return internalError("the cryptography library could not start");
  char encoded[crypto_pwhash_STRBYTES];
  const HashingSlot slot;
  if (crypto_pwhash_str(encoded, password.data(), password.size(),
                        crypto_pwhash_OPSLIMIT_INTERACTIVE,
                        crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0) {
    return internalError("not enough memory to hash the password");
  }
  return std::string(encoded);
}

bool passwordMatches(const std::string& encodedHash, std::string_view password) {
  if (!sodiumReady() || encodedHash.empty()) return false;
  const HashingSlot slot;
  return crypto_pwhash_str_verify(encodedHash.c_str(), password.data(), password.size()) == 0;
}

void spendVerificationTime(std::string_view password) {
  (void)passwordMatches(decoyHash(), password);
}

}  // namespace haulvane::server::accounts
