// Refusing deeply nested JSON before anything walks it. Copying, writing out and comparing a
// JSON value tree recurse once per level, so a request nested a hundred thousand levels deep
// (a few hundred kilobytes of brackets) would exhaust a thread's stack and end the process.
// The document's requests nest two or three levels; anything past the limit is refused.
#pragma once

#include <cstddef>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace haulvane::bridge {

inline constexpr std::size_t kMaxJsonNesting = 32;
inline constexpr const char* kNestedTooDeeply = "invalid request: JSON nested deeper than 32 levels";

// Whether the JSON text opens more than `limit` arrays or objects inside one another. One pass
// over the text, brackets inside strings not counted; it does not check that the text is JSON,
// so call it before parsing and let the parser judge the rest.
bool nestsDeeperThan(std::string_view text, std::size_t limit = kMaxJsonNesting);

// The same for a value already built (by a program calling the bridge directly). Walks the
// tree with its own stack, so it is safe on any depth.
bool nestsDeeperThan(const nlohmann::json& value, std::size_t limit = kMaxJsonNesting);

}  // namespace haulvane::bridge
