#include "http/json_body.h"

namespace haulvane::server::http {
namespace {

// The deepest nesting of arrays and objects in `text`, brackets inside strings not counted;
// stops counting once past `limit`. One pass, so the check costs as little as the parse.
int nestingDepth(std::string_view text, int limit) {
  int depth = 0;
  int deepest = 0;
  bool inString = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (inString) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        inString = false;
      }
      continue;
    }
    if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      deepest = std::max(deepest, ++depth);
      if (deepest > limit) return deepest;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return deepest;
}

}  // namespace

Result<nlohmann::json> parseJsonBody(std::string_view body) {
  using nlohmann::json;
  // The depth is checked before parsing rather than in a parser callback: the library's
  // callback parser searches the enclosing array after every value, which makes a long list
  // of objects take quadratic time.
  if (nestingDepth(body, kMaxJsonDepth) > kMaxJsonDepth) {
    return badRequest("the request body is nested more than " + std::to_string(kMaxJsonDepth) +
                      " levels deep");
  }
  try {
    return json::parse(body);
  } catch (const json::exception& error) {
    return badRequest(std::string("the request body is not valid JSON: ") + error.what());
  }
}

}  // namespace haulvane::server::http
