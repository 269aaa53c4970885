// Values in the cloud store's JSON encoding ({"integerValue":"3"}, {"doubleValue":12.5} ...):
// checking what a client sends, and reading numbers, which the store compares as one type
// whether they arrive as integers or doubles.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include <nlohmann/json.hpp>

namespace haulvane::server::cloudstore {

// An integer or a double; NaN is not a Number (it matches no range condition).
using Number = std::variant<std::int64_t, double>;

// The number a Value holds, or nothing for any other type (and for NaN).
std::optional<Number> numberOf(const nlohmann::json& value);

// Why `fields` (a document's field map) cannot be stored, or nothing when it can.
std::optional<std::string> checkFields(const nlohmann::json& fields);

// Why `value` is not one well-formed Value ({"integerValue": "3"} ...), or nothing when it is.
std::optional<std::string> checkValue(const nlohmann::json& value);

}  // namespace haulvane::server::cloudstore
