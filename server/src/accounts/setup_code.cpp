/*
 * Draws random text from fixed alphabets for set-up codes and first passwords, and compares a
 * typed code with the expected one once both are reduced to bare upper-case symbols.
 */
#include "accounts/setup_code.h"

#include <sodium.h>

#include <cctype>

namespace haulvane::server::accounts {
namespace {

std::string randomText(std::string_view symbols, std::size_t length) {
  std::string text(length, ' ');
  // randombytes_uniform draws without modulo bias from the system's strong random source.
  for (char& symbol : text) {
    symbol = symbols[randombytes_uniform(static_cast<std::uint32_t>(symbols.size()))];
  }
  return text;
}

std::string normalised(const std::string& code) {
  std::string text;
  for (const char c : code) {
    if (c == '-' || c == ' ') continue;
    text += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  return text;
}

}  // namespace

std::string newSetupCode() {
  const std::string symbols = randomText("0123456789ABCDEFGHJKMNPQRSTVWXYZ", 16);
  return symbols.substr(0, 4) + "-" + symbols.substr(4, 4) + "-" + symbols.substr(8, 4) + "-" +
         symbols.substr(12, 4);
}

bool setupCodeMatches(const std::string& expected, const std::string& given) {
  const std::string want = normalised(expected);
  const std::string got = normalised(given);
  // Lengths are settled first because sodium_memcmp reads the same number of bytes from both.
  // "7kq2 m9xd" and "7KQ2-M9XD" both become the eight symbols "7KQ2M9XD".
  if (want.empty() || want.size() != got.size()) return false;
  return sodium_memcmp(want.data(), got.data(), want.size()) == 0;
}

std::string newFirstPassword() {
  // The alphabet has 56 symbols, about 5.8 bits each, so twelve give roughly 70.
  return randomText("ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnpqrstuvwxyz23456789", 12);
}

}  // namespace haulvane::server::accounts
