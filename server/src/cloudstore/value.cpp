/*
 * Walks the typed JSON of a document's fields and gives the first thing wrong with it as a
 * sentence, or nothing when it can be stored. checkFields and checkValue start the walk at depth
 * 0; checkFieldsAt and checkValueAt then call one another down through maps and arrays. The
 * integer and double readers serve both this walk and numberOf, so a number that passes the check
 * can also be read as a Number, NaN apart.
 */
#include "cloudstore/value.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <string_view>

#include "quoted.h"

namespace haulvane::server::cloudstore {
namespace {

// The whole text must be one number: "42" gives 42, but "42x" stops at the x and gives nothing,
// and so does a number beyond 64 bits.
std::optional<std::int64_t> parseInteger(std::string_view text) {
  std::int64_t number = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return number;
}

// The three special values are matched as exact words first. After that "12.5" is read, while
// "12.5kg" has text left over and "1e999" is out of range, so both give nothing.
std::optional<double> parseDouble(std::string_view text) {
  if (text == "NaN") return std::numeric_limits<double>::quiet_NaN();
  if (text == "Infinity") return std::numeric_limits<double>::infinity();
  if (text == "-Infinity") return -std::numeric_limits<double>::infinity();
  double number = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return number;
}

// Takes an integer written as a string or as a JSON number. A JSON 3.0 counts as floating point
// and gives nothing.
std::optional<std::int64_t> integerOf(const nlohmann::json& encoded) {
  if (encoded.is_string()) return parseInteger(encoded.get_ref<const std::string&>());
  // The JSON library keeps a parsed non-negative integer as unsigned, so 9223372036854775808
  // arrives here as a valid number; without this test the conversion below would make it negative.
  if (encoded.is_number_unsigned() &&
      encoded.get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return std::nullopt;  // beyond the 64-bit integers the store's clients use
  }
  if (encoded.is_number_integer()) return encoded.get<std::int64_t>();
  return std::nullopt;
}

std::optional<double> doubleOf(const nlohmann::json& encoded) {
  if (encoded.is_string()) return parseDouble(encoded.get_ref<const std::string&>());
  if (encoded.is_number()) return encoded.get<double>();
  return std::nullopt;
}

// RFC 3339 in UTC as the clients require it back: "YYYY-MM-DDTHH:MM:SS[.fraction]Z".
bool isUtcTimestamp(const std::string& text) {
  // Answers false past the end of the text, so a short text is refused and not read out of bounds.
  const auto digitsAt = [&](std::size_t from, std::size_t count) {
    for (std::size_t i = from; i < from + count; ++i) {
      if (i >= text.size() || text[i] < '0' || text[i] > '9') return false;
    }
    return true;
  };
  // The length test comes first because the fixed positions after it are read without a check of
  // their own.
  if (text.size() < 20 || !digitsAt(0, 4) || text[4] != '-' || !digitsAt(5, 2) || text[7] != '-' ||
      !digitsAt(8, 2) || text[10] != 'T' || !digitsAt(11, 2) || text[13] != ':' ||
      !digitsAt(14, 2) || text[16] != ':' || !digitsAt(17, 2) || text.back() != 'Z') {
    return false;
  }
  // Twenty characters leave no room for a fraction. With "05.5Z" at the end the size is 22, so one
  // digit is checked at position 20; "05.Z" has size 21 and is refused, as a point needs a digit
  // after it.
  if (text.size() == 20) return true;
  return text[19] == '.' && text.size() > 21 && digitsAt(20, text.size() - 21);
}

// Maps and arrays inside one value; the request parser allows less, this only keeps a value
// built some other way from recursing without end.
constexpr int kMaxValueDepth = 100;

// Declared ahead because a map's fields are checked by a function that itself calls checkValueAt.
std::optional<std::string> checkFieldsAt(const nlohmann::json& fields, int depth);

// Elements of an array are checked under the array's field name, so a message names the innermost
// enclosing field.
std::optional<std::string> checkValueAt(const std::string& field, const nlohmann::json& value,
                                        int depth) {
  const auto bad = [&](const std::string& why) {
    return std::optional<std::string>((field.empty() ? "" : "field " + quotedExcerpt(field) + ": ") + why);
  };
  if (depth > kMaxValueDepth) return bad("values are nested too deeply");
  // The lines below read the first entry without asking whether there is one; this test guarantees
  // it.
  if (!value.is_object() || value.size() != 1) return bad("a value must name exactly one type");
  const std::string& type = value.begin().key();
  const nlohmann::json& encoded = value.begin().value();
  if (type == "nullValue") return std::nullopt;
  if (type == "booleanValue") return encoded.is_boolean() ? std::nullopt : bad("not a boolean");
  if (type == "integerValue") return integerOf(encoded) ? std::nullopt : bad("not an integer");
  if (type == "doubleValue") return doubleOf(encoded) ? std::nullopt : bad("not a number");
  if (type == "stringValue" || type == "bytesValue" || type == "referenceValue") {
    return encoded.is_string() ? std::nullopt : bad("not a string");
  }
  if (type == "timestampValue") {
    return encoded.is_string() && isUtcTimestamp(encoded.get_ref<const std::string&>())
               ? std::nullopt
               : bad("a timestamp must be RFC 3339 in UTC, ending in \"Z\"");
  }
  if (type == "geoPointValue") return encoded.is_object() ? std::nullopt : bad("not a point");
  if (type == "mapValue") {
    if (!encoded.is_object()) return bad("not a map");
    const auto inner = encoded.find("fields");
    // A map without "fields" is an empty map and passes, as does an array without "values". Depth
    // grows by one per map or array, so depth 100 still passes and 101 is refused.
    return inner == encoded.end() ? std::nullopt : checkFieldsAt(*inner, depth + 1);
  }
  if (type == "arrayValue") {
    if (!encoded.is_object()) return bad("not an array");
    const auto values = encoded.find("values");
    if (values == encoded.end()) return std::nullopt;
    if (!values->is_array()) return bad("not an array");
    for (const auto& element : *values) {
      if (auto why = checkValueAt(field, element, depth + 1)) return why;
    }
    return std::nullopt;
  }
  return bad("unknown value type " + quotedExcerpt(type));
}

std::optional<std::string> checkFieldsAt(const nlohmann::json& fields, int depth) {
  if (!fields.is_object()) return "\"fields\" must be an object";
  for (const auto& [name, value] : fields.items()) {
    if (name.empty()) return "a field name must not be empty";
    if (auto why = checkValueAt(name, value, depth)) return why;
  }
  return std::nullopt;
}

}  // namespace

// The result keeps the type the value was sent with: an integerValue "3" gives the integer 3, a
// doubleValue 3 the double 3.0.
std::optional<Number> numberOf(const nlohmann::json& value) {
  if (!value.is_object() || value.size() != 1) return std::nullopt;
  if (const auto integer = value.find("integerValue"); integer != value.end()) {
    if (auto number = integerOf(*integer)) return Number(*number);
    return std::nullopt;
  }
  if (const auto real = value.find("doubleValue"); real != value.end()) {
    // NaN passes checkFields and can be stored, but is dropped here. Infinity stays a Number.
    if (auto number = doubleOf(*real); number && !std::isnan(*number)) return Number(*number);
  }
  return std::nullopt;
}

std::optional<std::string> checkFields(const nlohmann::json& fields) { return checkFieldsAt(fields, 0); }

std::optional<std::string> checkValue(const nlohmann::json& value) { return checkValueAt("", value, 0); }

}  // namespace haulvane::server::cloudstore
