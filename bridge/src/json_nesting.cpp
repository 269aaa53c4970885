/*
 * Tells whether JSON nests arrays and objects deeper than a limit, by scanning raw text without
 * parsing it or by walking a parsed value with its own stack, so deep input does not use up the
 * call stack.
 */
#include "haulvane/json_nesting.h"

#include <nlohmann/json.hpp>

#include <utility>
#include <vector>

namespace haulvane::bridge {

bool nestsDeeperThan(std::string_view text, std::size_t limit) {
  std::size_t depth = 0;
  bool inString = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (inString) {
      if (c == '\\') {
        ++i;  // the escaped character, a quote included, does not end the string
      } else if (c == '"') {
        inString = false;
      }
      continue;
    }
    switch (c) {
      case '"': inString = true; break;
      case '[':
      case '{':
        // With limit 2, "[[" reaches depth 2 and passes; a third "[" makes 3.
        if (++depth > limit) return true;
        break;
      case ']':
      case '}':
        // A closer with nothing open is ignored; the unsigned depth would wrap and miscount later
        // openers.
        if (depth > 0) --depth;
        break;
      default: break;
    }
  }
  return false;
}

bool nestsDeeperThan(const nlohmann::json& value, std::size_t limit) {
  // (value, depth of the containers it sits in)
  std::vector<std::pair<const nlohmann::json*, std::size_t>> pending{{&value, 0}};
  while (!pending.empty()) {
    const auto [current, outer] = pending.back();
    pending.pop_back();
    // Scalars add no depth, so limit 0 accepts 5 and refuses [].
    if (!current->is_structured()) continue;
    const std::size_t depth = outer + 1;
    if (depth > limit) return true;
    for (const auto& element : *current) pending.emplace_back(&element, depth);
  }
  return false;
}

}  // namespace haulvane::bridge
