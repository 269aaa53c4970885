// Nesting limits on request text and on value trees.
#include "haulvane/json_nesting.h"

#include "test_support.h"

namespace haulvane::bridge::testing {
namespace {

std::string nested(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(JsonNesting, CountsOnlyBracketsOutsideStrings) {
  struct Case {
    std::string text;
    std::size_t limit;
    bool tooDeep;
  };
  const Case cases[] = {
      {"{\"op\":\"db.select\",\"values\":[1,\"x\",null]}", 2, false},
      {"{\"values\":[[1]]}", 2, true},
      {nested(32), 32, false},
      {nested(33), 32, true},
      {"[[[]],[[]]]", 3, false},  // siblings do not add up
      {"[\"[[[[[[\",\"{{{{\"]", 1, false},
      {"[\"\\\"[[[[\",{}]", 2, false},  // an escaped quote does not end the string
      {"[\"\\\\\",[[[]]]]", 3, true},      // an escaped backslash does
      {"not json at all", 1, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(nestsDeeperThan(std::string_view(c.text), c.limit), c.tooDeep) << c.text;
    const auto value = nlohmann::json::parse(c.text, nullptr, false);
    if (!value.is_discarded()) {
      EXPECT_EQ(nestsDeeperThan(value, c.limit), c.tooDeep) << c.text;
    }
  }
}

TEST(JsonNesting, AHundredThousandLevelsAreJudgedWithoutRecursion) {
  const std::string text = "{\"values\":" + nested(100'000) + "}";
  EXPECT_TRUE(nestsDeeperThan(std::string_view(text)));
  // The library parses without recursion; the walk over the tree must not recurse either.
  const auto value = nlohmann::json::parse(text);
  EXPECT_TRUE(nestsDeeperThan(value));
}

}  // namespace
}  // namespace haulvane::bridge::testing
