// Writing JSON text straight into a string. Rows are encoded this way rather than through a
// JSON document tree because a select reply is built once and sent on as text; skipping the
// tree roughly halves the cost of a small reply.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace haulvane::bridge::json_text {

// Appends `text` as a JSON string literal. Bytes that are not valid UTF-8 become U+FFFD, so
// the reply stays valid JSON whatever a TEXT column holds.
void appendString(std::string& out, std::string_view text);

void appendInteger(std::string& out, std::int64_t value);

// Shortest text that reads back as the same double; a whole value keeps a ".0" so that a
// reader can still tell a REAL from an INTEGER. NaN and infinities have no JSON form and are
// written as null.
void appendReal(std::string& out, double value);

// The JSON string literal of `text` as a new string.
std::string quoted(std::string_view text);

}  // namespace haulvane::bridge::json_text
