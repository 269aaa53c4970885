/*
 * Decodes percent-escaped text in one pass and splits form bodies into decoded names and values.
 * Splitting at "&" and "=" comes before decoding, so an escaped separator stays data:
 * "a=x%26y&a=2" yields only a = "x&y".
 */
#include "http/url_text.h"

namespace haulvane::server::http {
namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string percentDecoded(std::string_view text, bool plusIsSpace) {
  std::string decoded;
  decoded.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // Both digits must lie inside the text: for "%4" at i = 0 the test 2 < 2 fails, and the "%" is
    // copied as it is.
    if (c == '%' && i + 2 < text.size()) {
      const int high = hexValue(text[i + 1]);
      const int low = hexValue(text[i + 2]);
      if (high >= 0 && low >= 0) {
        decoded += static_cast<char>(high * 16 + low);
        i += 2;
        continue;
      }
    }
    decoded += plusIsSpace && c == '+' ? ' ' : c;
  }
  return decoded;
}

std::map<std::string, std::string> formFields(std::string_view body) {
  std::map<std::string, std::string> fields;
  while (!body.empty()) {
    const std::size_t amp = body.find('&');
    const std::string_view pair = body.substr(0, amp);
    body = amp == std::string_view::npos ? std::string_view() : body.substr(amp + 1);
    if (pair.empty()) continue;
    const std::size_t equals = pair.find('=');
    std::string name = percentDecoded(pair.substr(0, equals), true);
    // A name without "=" gets an empty value instead of being dropped.
    std::string value = equals == std::string_view::npos ? std::string() : percentDecoded(pair.substr(equals + 1), true);
    fields.emplace(std::move(name), std::move(value));
  }
  return fields;
}

}  // namespace haulvane::server::http
