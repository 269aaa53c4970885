// Percent-encoded text of request targets and of form bodies
// ("application/x-www-form-urlencoded", as the token refresh sends it).
#pragma once

#include <map>
#include <string>
#include <string_view>

namespace haulvane::server::http {

// Decodes "%XX" escapes; a "%" not followed by two hex digits stays as it is. With
// `plusIsSpace` (form bodies), "+" becomes a space.
std::string percentDecoded(std::string_view text, bool plusIsSpace = false);

// The fields of a form body, decoded; a name given twice keeps its first value.
std::map<std::string, std::string> formFields(std::string_view body);

}  // namespace haulvane::server::http
