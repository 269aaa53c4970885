// The office code: how a computer of the office learns where its server is and which
// certificate to trust, in one line a person can read over the phone or paste.
//
//   192.168.1.20:47110/DQ4M-7S0Z-…-3K9A        (14 groups of 4 symbols)
//
// Before the "/" is the server's address (host:port, an IPv6 address in brackets). After it,
// 56 symbols of Crockford's base32 (0-9 and A-Z without I, L, O, U; read case-insensitively,
// with O as 0 and I or L as 1; hyphens and spaces are ignored) carry 35 bytes: the SHA-256
// fingerprint of the server's certificate (its DER encoding), then a CRC-24 (the OpenPGP one)
// of the address text and the fingerprint, so that a misread symbol or a wrong address is
// caught before anyone connects. The checksum guards against typing errors only; the trust
// comes from the fingerprint itself.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace haulvane::office_code {

inline constexpr std::size_t kFingerprintBytes = 32;
inline constexpr std::size_t kChecksumBytes = 3;
inline constexpr std::size_t kSymbols = (kFingerprintBytes + kChecksumBytes) * 8 / 5;  // 56
inline constexpr std::size_t kGroupSize = 4;
inline constexpr std::string_view kAlphabet = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";

using Fingerprint = std::array<std::uint8_t, kFingerprintBytes>;

struct OfficeCode {
  std::string host;  // a host name, an IPv4 address, or an IPv6 address without brackets
  std::uint16_t port = 0;
  Fingerprint fingerprint{};

  bool operator==(const OfficeCode&) const = default;
};

enum class Problem {
  None,
  NoSeparator,    // no "/" between the address and the symbols
  BadAddress,     // the address is not HOST:PORT with a port from 1 to 65535
  BadSymbol,      // a character that is not one of the symbols
  Truncated,      // fewer symbols than a code has
  TooLong,        // more symbols than a code has
  WrongChecksum,  // every symbol valid, but the code does not check out
};

struct Decoded {
  std::optional<OfficeCode> code;
  Problem problem = Problem::None;
  std::string message;  // for the person who typed the code; empty when it was decoded
};

namespace detail {

inline std::uint32_t crc24(std::string_view address, const Fingerprint& fingerprint) {
  std::uint32_t crc = 0xB704CE;
  const auto add = [&crc](std::uint8_t byte) {
    crc ^= static_cast<std::uint32_t>(byte) << 16;
    for (int bit = 0; bit < 8; ++bit) {
      crc <<= 1;
      if (crc & 0x1000000) crc ^= 0x1864CFB;
    }
  };
  for (const char c : address) add(static_cast<std::uint8_t>(c));
  for (const std::uint8_t byte : fingerprint) add(byte);
  return crc & 0xFFFFFF;
}

inline char lowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// host:port as the code writes it (host names in lower case, IPv6 in brackets).
inline std::string addressText(const OfficeCode& code) {
  std::string host;
  for (const char c : code.host) host += lowerAscii(c);
  if (host.find(':') != std::string::npos) host = "[" + host + "]";
  return host + ":" + std::to_string(code.port);
}

inline bool hostCharacter(char c, bool ipv6) {
  if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
  return ipv6 ? (c == ':' || c == '.') : (c == '.' || c == '-');
}

inline int symbolValue(char c) {
  if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  if (c == 'O') c = '0';
  if (c == 'I' || c == 'L') c = '1';
  const std::size_t at = kAlphabet.find(c);
  return at == std::string_view::npos ? -1 : static_cast<int>(at);
}

inline Decoded problem(Problem kind, std::string message) { return {std::nullopt, kind, std::move(message)}; }

}  // namespace detail

inline std::string encode(const OfficeCode& code) {
  const std::string address = detail::addressText(code);
  std::array<std::uint8_t, kFingerprintBytes + kChecksumBytes> bytes{};
  std::copy(code.fingerprint.begin(), code.fingerprint.end(), bytes.begin());
  const std::uint32_t crc = detail::crc24(address, code.fingerprint);
  bytes[kFingerprintBytes] = static_cast<std::uint8_t>(crc >> 16);
  bytes[kFingerprintBytes + 1] = static_cast<std::uint8_t>(crc >> 8);
  bytes[kFingerprintBytes + 2] = static_cast<std::uint8_t>(crc);
  std::string symbols;
  std::uint32_t buffer = 0;
  int bits = 0;
  for (const std::uint8_t byte : bytes) {
    buffer = (buffer << 8) | byte;
    bits += 8;
    while (bits >= 5) {
      bits -= 5;
      symbols += kAlphabet[(buffer >> bits) & 31];
    }
  }
  std::string text = address + "/";
  for (std::size_t i = 0; i < symbols.size(); ++i) {
    if (i > 0 && i % kGroupSize == 0) text += '-';
    text += symbols[i];
  }
  return text;
}

inline Decoded decode(std::string_view text) {
  using detail::problem;
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' ||
                           text.back() == '\n')) {
    text.remove_suffix(1);
  }
  const std::size_t slash = text.find('/');
  if (slash == std::string_view::npos) {
    return problem(Problem::NoSeparator,
                   "an office code is the server's address, a \"/\" and the code itself");
  }

  // The address.
  const std::string_view address = text.substr(0, slash);
  const std::size_t colon = address.rfind(':');
  const Decoded badAddress = problem(
      Problem::BadAddress, "the office code does not start with the server's address (HOST:PORT)");
  if (colon == std::string_view::npos || colon == 0) return badAddress;
  std::string_view host = address.substr(0, colon);
  const std::string_view portText = address.substr(colon + 1);
  const bool ipv6 = host.front() == '[';
  if (ipv6) {
    if (host.size() < 3 || host.back() != ']') return badAddress;
    host = host.substr(1, host.size() - 2);
  }
  if (host.empty() || host.size() > 253 || portText.empty() || portText.size() > 5) return badAddress;
  for (const char c : host) {
    if (!detail::hostCharacter(c, ipv6)) return badAddress;
  }
  if (!ipv6 && host.find(':') != std::string_view::npos) return badAddress;
  std::uint32_t port = 0;
  for (const char c : portText) {
    if (c < '0' || c > '9') return badAddress;
    port = port * 10 + static_cast<std::uint32_t>(c - '0');
  }
  if (port == 0 || port > 65535) return badAddress;

  // The symbols.
  std::string symbols;
  for (const char c : text.substr(slash + 1)) {
    if (c == '-' || c == ' ') continue;
    if (detail::symbolValue(c) < 0) {
      return problem(Problem::BadSymbol,
                     std::string("the office code holds \"") + c + "\", which is not one of its characters");
    }
    symbols += c;
  }
  if (symbols.size() < kSymbols) {
    return problem(Problem::Truncated, "the office code is incomplete: it has " +
                                           std::to_string(symbols.size()) + " of its " +
                                           std::to_string(kSymbols) + " characters");
  }
  if (symbols.size() > kSymbols) {
    return problem(Problem::TooLong, "the office code is too long: it has " +
                                         std::to_string(symbols.size()) + " characters instead of " +
                                         std::to_string(kSymbols));
  }
  std::array<std::uint8_t, kFingerprintBytes + kChecksumBytes> bytes{};
  std::uint32_t buffer = 0;
  int bits = 0;
  std::size_t filled = 0;
  for (const char c : symbols) {
    buffer = (buffer << 5) | static_cast<std::uint32_t>(detail::symbolValue(c));
    bits += 5;
    if (bits >= 8) {
      bits -= 8;
      bytes[filled++] = static_cast<std::uint8_t>(buffer >> bits);
    }
  }
  OfficeCode code;
  code.host = std::string(host);
  code.port = static_cast<std::uint16_t>(port);
  std::copy_n(bytes.begin(), kFingerprintBytes, code.fingerprint.begin());
  const std::uint32_t sent = (std::uint32_t{bytes[kFingerprintBytes]} << 16) |
                             (std::uint32_t{bytes[kFingerprintBytes + 1]} << 8) |
                             bytes[kFingerprintBytes + 2];
  if (sent != detail::crc24(detail::addressText(code), code.fingerprint)) {
    return problem(Problem::WrongChecksum,
                   "the office code does not check out: a character or the address was read or "
                   "typed wrong");
  }
  for (char& c : code.host) c = detail::lowerAscii(c);
  return {std::move(code), Problem::None, {}};
}

}  // namespace haulvane::office_code
