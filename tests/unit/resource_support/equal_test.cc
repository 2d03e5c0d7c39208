/*
 * Checks when two JSON texts or two duration texts count as the same value, and which durations
 * the parser accepts. Both comparisons fall back on equality of the raw text when a side does not
 * parse, so identical malformed texts are equal and different ones are not. The loops compare each
 * pair in both directions, which holds the functions to symmetry. ParseDuration yields signed
 * 64-bit nanoseconds, or nothing on failure.
 */
#include "provider/prior/equal.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

namespace kestrelon::provider::prior {
namespace {

// Member order, spacing, escapes and the spelling of a number do not matter, while array order and
// value types do. A member that is null differs from one that is absent.
TEST(IsJSONEqualTest, Table) {
  struct Case {
    std::string a, b;
    bool want;
  };
  const Case cases[] = {
      {R"({"a":1,"b":[1,2]})", R"( { "b" : [ 1.0 , 2 ] , "a" : 1.0 } )", true},
      {"[1,2]", "[2,1]", false},
      {"not json", "not json", true},
      {"not json", "not json either", false},
      {R"({"a":1})", "not json", false},
      {R"({"a":{"b":null}})", R"({"a":{"b":null}})", true},
      {R"({"a":{"b":null}})", R"({"a":{}})", false},
      {R"({"a":1})", R"({"a":1,"b":2})", false},
      {R"("1")", "1", false},
      {"true", "1", false},
      {"1e2", "100", true},
      {R"("\u0041")", R"("A")", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsJSONEqual(c.a, c.b), c.want) << c.a << " vs " << c.b;
    EXPECT_EQ(IsJSONEqual(c.b, c.a), c.want) << c.b << " vs " << c.a;
  }
}

TEST(ParseDurationTest, Table) {
  // One second in nanoseconds, so "1.5h" is expected as 90 * 60 * kS.
  constexpr int64_t kS = 1000000000;
  struct Case {
    std::string text;
    std::optional<int64_t> want;
  };
  // The range is that of int64_t, which reaches one further below zero: a final ...808s parses
  // with a minus sign and fails without it. In the last two rows each term is 2^63, and their sum
  // 2^64 would wrap to 0 in unsigned 64-bit arithmetic.
  const Case cases[] = {
      {"0", 0},
      {"-0", 0},
      {"+0", 0},
      {"1h30m", 90 * 60 * kS},
      {"90m", 90 * 60 * kS},
      {"1.5h", 90 * 60 * kS},
      {"-1.5h", -90 * 60 * kS},
      {"+5s", 5 * kS},
      {"300ms", 300000000},
      {"1us", 1000},
      {"1\xc2\xb5s", 1000},  // U+00B5 micro sign
      {"1\xce\xbcs", 1000},  // U+03BC Greek mu
      {"7ns", 7},
      {".5s", kS / 2},
      {"5.s", 5 * kS},
      {"1h0m0s", 3600 * kS},
      {"0.000000001s", 1},
      {"1.0000000001s", kS},  // digits below a nanosecond are dropped
      {"2562047h47m16.854775807s", std::numeric_limits<int64_t>::max()},
      {"-2562047h47m16.854775808s", std::numeric_limits<int64_t>::min()},
      {"9223372036854775807ns", std::numeric_limits<int64_t>::max()},
      // Failures.
      {"", std::nullopt},
      {"-", std::nullopt},
      {"1", std::nullopt},
      {"1 h", std::nullopt},
      {" 1h", std::nullopt},
      {"1d", std::nullopt},
      {".s", std::nullopt},
      {"1h-5m", std::nullopt},
      {"2562047h47m16.854775808s", std::nullopt},
      {"9223372036854775808ns", std::nullopt},
      {"99999999999999999999ns", std::nullopt},
      {"3000000h", std::nullopt},
      // Two terms that each fit but whose sum does not must not wrap around.
      {"9223372036854775808ns9223372036854775808ns", std::nullopt},
      {"-9223372036854775808ns9223372036854775808ns", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseDuration(c.text), c.want) << c.text;
}

TEST(IsDurationEqualTest, Table) {
  struct Case {
    std::string a, b;
    bool want;
  };
  // "" equals "" as text, yet differs from "0s" because an empty text is not a duration of zero.
  const Case cases[] = {
      {"1h", "3600s", true}, {"1h", "60m", true}, {"24h", "24h0m0s", true}, {"1h", "1 h", false},
      {"1 h", "1 h", true},  {"1h", "2h", false}, {"0", "0s", true},        {"-1m", "-60s", true},
      {"1m", "-1m", false},  {"x", "y", false},   {"", "", true},           {"", "0s", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsDurationEqual(c.a, c.b), c.want) << c.a << " vs " << c.b;
    EXPECT_EQ(IsDurationEqual(c.b, c.a), c.want) << c.b << " vs " << c.a;
  }
}

}  // namespace
}  // namespace kestrelon::provider::prior
