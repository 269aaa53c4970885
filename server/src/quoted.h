// What an error message repeats of a request: at most a short piece of it, in quotes. A
// message names what was wrong; repeating a whole field would let a client make the reply (and
// the log line that notes a refusal) as large as its request.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace haulvane::server {

// The most bytes of a request one quotation repeats; a message quotes at most two.
inline constexpr std::size_t kMaxQuotedBytes = 100;

// `text` cut after `bytes` (never inside a UTF-8 sequence) with "..." to show the cut.
inline std::string excerpt(std::string_view text, std::size_t bytes) {
  if (text.size() <= bytes) return std::string(text);
  std::size_t end = bytes;
  // Back up over continuation bytes (10xxxxxx) to the start of the sequence that was cut.
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return std::string(text.substr(0, end)) + "...";
}

// `text` in double quotes, cut after kMaxQuotedBytes.
inline std::string quotedExcerpt(std::string_view text) { return "\"" + excerpt(text, kMaxQuotedBytes) + "\""; }

}  // namespace haulvane::server
