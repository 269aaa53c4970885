// Request bodies: JSON with a bound on nesting, so that a hostile body cannot exhaust the
// stack of whatever walks it later, and on the number of values, so that it cannot take
// hundreds of megabytes once parsed.
#pragma once

#include <cstddef>
#include <string_view>

#include <nlohmann/json.hpp>

#include "result.h"

namespace haulvane::server::http {

inline constexpr int kMaxJsonDepth = 100;
inline constexpr std::size_t kMaxJsonValues = 1'000'000;

Result<nlohmann::json> parseJsonBody(std::string_view body);

}  // namespace haulvane::server::http
