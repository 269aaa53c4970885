// The JSON text writer: whatever bytes it is given, the result parses and means the same.
#include "json_text.h"

#include <cmath>
#include <limits>

#include "test_support.h"

namespace haulvane::bridge::testing {
namespace {

// appendReal adds to the end of its argument, so starting from an empty string leaves just the
// text of this one number.
std::string real(double value) {
  std::string out;
  json_text::appendReal(out, value);
  return out;
}

TEST(JsonText, RealsReadBackExactlyAndKeepTheirFraction) {
  EXPECT_EQ(real(2.0), "2.0");
  EXPECT_EQ(real(-0.5), "-0.5");
  EXPECT_EQ(real(0.1), "0.1");
  // An exponent already marks the number as a real, so no ".0" is added here, while the whole
  // number on the next line gets one.
  EXPECT_EQ(real(1e300), "1e+300");
  EXPECT_EQ(real(1700000000123.0), "1700000000123.0");
  // JSON has no way to write NaN or infinity, so both become null.
  EXPECT_EQ(real(std::numeric_limits<double>::quiet_NaN()), "null");
  EXPECT_EQ(real(-std::numeric_limits<double>::infinity()), "null");
  // 5e-324 is the smallest positive double and 1.7976931348623157e308 the largest finite one. The
  // comparison is exact, so losing a single bit fails.
  for (double value : {1.0 / 3.0, 123456.789e-200, 5e-324, 1.7976931348623157e308}) {
    EXPECT_EQ(nlohmann::json::parse(real(value)).get<double>(), value);
  }
}

TEST(JsonText, StringsEscapeAndReplaceBytesThatAreNotUtf8) {
  // Each pair is the input and the string it parses back to, not the escaped text. Every rejected
  // byte becomes its own U+FFFD (EF BF BD): the three bytes ED A0 80 give three of them.
  const std::pair<std::string, std::string> cases[] = {
      {"plain", "plain"},
      {"q\"b\\", "q\"b\\"},
      {std::string("\0\x1f\x7f", 3), std::string("\0\x1f\x7f", 3)},
      {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x9A\x9A", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x9A\x9A"},
      {"a\xFF" "b", "a\xEF\xBF\xBD" "b"},
      {"\xC0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD"},                    // overlong
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},      // surrogate
      {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // above U+10FFFF
      {"end\xE2\x82", "end\xEF\xBF\xBD\xEF\xBF\xBD"},                // cut short
  };
  for (const auto& [input, meaning] : cases) {
    const std::string text = json_text::quoted(input);
    EXPECT_EQ(nlohmann::json::parse(text).get<std::string>(), meaning) << text;
  }
}

}  // namespace
}  // namespace haulvane::bridge::testing
