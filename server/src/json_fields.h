// Reading the members of a client's JSON without exceptions. nlohmann::json's value() and
// get<>() throw when a member has another type than asked for; in a request that is the
// client's mistake, to be answered with 400 and a message, not an internal error.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "result.h"

namespace haulvane::server {

// The member `key` of `object`; nothing when `object` is not an object or has no such member.
inline const nlohmann::json* findMember(const nlohmann::json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  const auto found = object.find(key);
  return found == object.end() ? nullptr : &*found;
}

// The text of `object[key]`, `fallback` when it is missing; 400 when it is not text.
inline Result<std::string> textOr(const nlohmann::json& object, std::string_view key,
                                  std::string fallback) {
  const nlohmann::json* member = findMember(object, key);
  if (member == nullptr) return fallback;
  if (!member->is_string()) return badRequest("\"" + std::string(key) + "\" must be text");
  return member->get<std::string>();
}

// The boolean `object[key]`, `fallback` when it is missing; 400 when it is not a boolean.
inline Result<bool> flagOr(const nlohmann::json& object, std::string_view key, bool fallback) {
  const nlohmann::json* member = findMember(object, key);
  if (member == nullptr) return fallback;
  if (!member->is_boolean()) return badRequest("\"" + std::string(key) + "\" must be true or false");
  return member->get<bool>();
}

}  // namespace haulvane::server
