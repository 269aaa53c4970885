// Times as the document store keeps them (microseconds since the Unix epoch) and as the
// cloud store's clients read them (RFC 3339 in UTC, always ending in "Z").
#pragma once

#include <cstdint>
#include <string>

namespace haulvane::server {

std::int64_t nowMicros();
std::int64_t nowMillis();

// "2026-12-15T11:29:19.934000Z": six fraction digits, UTC.
std::string rfc3339(std::int64_t micros);

}  // namespace haulvane::server
