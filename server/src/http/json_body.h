// Request bodies: JSON with a bound on nesting, so that a hostile body cannot exhaust the
// stack of whatever walks it later.
#pragma once

#include <string_view>

#include <nlohmann/json.hpp>

#include "result.h"

namespace haulvane::server::http {

inline constexpr int kMaxJsonDepth = 100;

Result<nlohmann::json> parseJsonBody(std::string_view body);

}  // namespace haulvane::server::http
