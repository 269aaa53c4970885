#include "http/json_body.h"

#include "quoted.h"

namespace haulvane::server::http {
namespace {

struct Shape {
  int deepest = 0;
  // Arrays, objects and separators: at least the number of values less one.
  std::size_t structural = 0;
};

// The deepest nesting of arrays and objects in `text` and how many values it holds at most,
// brackets and commas inside strings not counted; stops once past `limit`. One pass, so the
// check costs as little as the parse.
Shape shapeOf(std::string_view text, int limit) {
  int depth = 0;
  Shape shape;
  int& deepest = shape.deepest;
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
      ++shape.structural;
      deepest = std::max(deepest, ++depth);
      if (deepest > limit) return shape;
    } else if (c == ']' || c == '}') {
      --depth;
    } else if (c == ',') {
      ++shape.structural;
    }
  }
  return shape;
}

}  // namespace

Result<nlohmann::json> parseJsonBody(std::string_view body) {
  using nlohmann::json;
  // The depth is checked before parsing rather than in a parser callback: the library's
  // callback parser searches the enclosing array after every value, which makes a long list
  // of objects take quadratic time.
  const Shape shape = shapeOf(body, kMaxJsonDepth);
  if (shape.deepest > kMaxJsonDepth) {
    return badRequest("the request body is nested more than " + std::to_string(kMaxJsonDepth) +
                      " levels deep");
  }
  // Each value parsed takes tens of bytes, many times its text: the count bounds the memory a
  // body can take once parsed.
  if (shape.structural > kMaxJsonValues) {
    return Error{413, "the request body holds more than " + std::to_string(kMaxJsonValues) + " values"};
  }
  try {
    return json::parse(body);
  } catch (const json::exception& error) {
    // The parser's message may quote the body; a little of it is enough.
    return badRequest("the request body is not valid JSON: " + excerpt(error.what(), 160));
  }
}

}  // namespace haulvane::server::http
