// Times as the document store keeps them (microseconds since the Unix epoch) and as the
// cloud store's clients read them (RFC 3339 in UTC, always ending in "Z").
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace haulvane::server {

std::int64_t nowMicros();
std::int64_t nowMillis();

// "2026-12-15T11:29:19.934000Z": six fraction digits, UTC.
std::string rfc3339(std::int64_t micros);

// An instant read from RFC 3339 text: whole microseconds, and the nanoseconds a finer fraction
// gave beyond them (0..999).
struct PreciseTime {
  std::int64_t micros = 0;
  int extraNanos = 0;
};

// "YYYY-MM-DDTHH:MM:SS[.f]" then "Z" or an offset "+HH:MM"/"-HH:MM", with 1 to 9 fraction
// digits, years 0001 to 9999, each number in its range; nothing when the text is not that.
std::optional<PreciseTime> parseRfc3339(std::string_view text);

}  // namespace haulvane::server
