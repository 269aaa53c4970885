/*
 * Appends JSON literals to a string the caller owns. appendString walks the text once and copies
 * runs of unchanged bytes in one go, breaking a run for an escape or for a byte that
 * utf8SequenceLength refuses. Numbers go through std::to_chars, which ignores the locale, so the
 * decimal separator is always a point.
 */
#include "json_text.h"

#include <array>
#include <charconv>
#include <cmath>

namespace haulvane::bridge::json_text {
namespace {

constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";

// Length of the well-formed UTF-8 sequence starting at text[i], or 0 when the bytes there
// are not one (overlong forms, surrogates and values above U+10FFFF included).
std::size_t utf8SequenceLength(std::string_view text, std::size_t i) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(i);
  const std::size_t left = text.size() - i;
  const auto isContinuation = [&](std::size_t k) { return (byte(k) & 0xC0) == 0x80; };
  // 0xC0 and 0xC1 could start only overlong forms of ASCII, so they end at the final return 0, as
  // do stray continuation bytes.
  if (lead >= 0xC2 && lead <= 0xDF) {
    return left >= 2 && isContinuation(i + 1) ? 2 : 0;
  }
  if (lead >= 0xE0 && lead <= 0xEF) {
    if (left < 3 || !isContinuation(i + 1) || !isContinuation(i + 2)) return 0;
    const unsigned char second = byte(i + 1);
    if (lead == 0xE0 && second < 0xA0) return 0;  // overlong
    if (lead == 0xED && second > 0x9F) return 0;  // UTF-16 surrogate
    return 3;
  }
  if (lead >= 0xF0 && lead <= 0xF4) {
    if (left < 4 || !isContinuation(i + 1) || !isContinuation(i + 2) || !isContinuation(i + 3)) {
      return 0;
    }
    const unsigned char second = byte(i + 1);
    if (lead == 0xF0 && second < 0x90) return 0;  // overlong
    if (lead == 0xF4 && second > 0x8F) return 0;  // above U+10FFFF
    return 4;
  }
  return 0;
}

}  // namespace

void appendString(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.reserve(out.size() + text.size() + 2);
  out.push_back('"');
  // The bytes from plainStart up to i are accepted but not yet copied. Inside the loop each flush
  // is followed by moving plainStart past the byte that was replaced.
  std::size_t plainStart = 0;
  std::size_t i = 0;
  const auto flushPlain = [&] { out.append(text.data() + plainStart, i - plainStart); };
  while (i < text.size()) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c < 0x80 && c != '"' && c != '\\') {
      ++i;
      continue;
    }
    if (c >= 0x80) {
      const std::size_t length = utf8SequenceLength(text, i);
      if (length != 0) {
        i += length;
        continue;
      }
      flushPlain();
      out.append(kReplacementCharacter);
      // One byte is skipped per replacement, so E2 82 followed by a letter gives two replacement
      // characters.
      plainStart = ++i;
      continue;
    }
    flushPlain();
    switch (c) {
      case '"': out.append("\\\""); break;
      case '\\': out.append("\\\\"); break;
      case '\n': out.append("\\n"); break;
      case '\r': out.append("\\r"); break;
      case '\t': out.append("\\t"); break;
      case '\b': out.append("\\b"); break;
      case '\f': out.append("\\f"); break;
      default:
        out.append("\\u00");
        out.push_back(kHex[c >> 4]);
        out.push_back(kHex[c & 0xF]);
    }
    plainStart = ++i;
  }
  flushPlain();
  out.push_back('"');
}

void appendInteger(std::string& out, std::int64_t value) {
  // The longest value, the minimum with its sign and 19 digits, takes 20 characters.
  std::array<char, 24> buffer;
  const auto end = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value).ptr;
  out.append(buffer.data(), end);
}

void appendReal(std::string& out, double value) {
  if (!std::isfinite(value)) {
    out.append("null");
    return;
  }
  std::array<char, 32> buffer;
  const auto end = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value).ptr;
  const std::string_view digits(buffer.data(), static_cast<std::size_t>(end - buffer.data()));
  out.append(digits);
  // 2 becomes 2.0, while 0.1 and 1e+30 already read as reals.
  if (digits.find_first_of(".e") == std::string_view::npos) out.append(".0");
}

std::string quoted(std::string_view text) {
  std::string out;
  appendString(out, text);
  return out;
}

}  // namespace haulvane::bridge::json_text
