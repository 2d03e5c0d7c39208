/*
 * Checks a JSON layer that must match Go's encoding/json in its output and its error messages, by
 * comparing exact text. Most tests walk a table of inputs, sending text through a parse or
 * canonicalize call and comparing the string that comes back. Values built in code go straight to
 * the writer, which reaches cases that JSON text cannot express, such as NaN. The tests share no
 * state, so they can run in any order.
 */
#include "apiclient/v20231101/gojson.h"

#include <gtest/gtest.h>

#include <cmath>

namespace kestrelon::apiclient::v20231101 {
namespace {

// For the canonical form tests `want` is the rewritten JSON; for the syntax error test it is the
// full error message.
struct TextCase {
  std::string in;
  std::string want;
};

// Numbers are read as doubles and written with the shortest digits that read back the same. The
// pairs 1e20 and 1e21, and 0.000001 and 1e-7, mark where plain notation gives way to an exponent.
// 12345678901234567890 needs only 17 digits to identify its double, so zeros fill the rest.
TEST(CanonicalJSON, NumbersAsGoFloat64) {
  const TextCase cases[] = {
      {"1", "1"},
      {"1.0", "1"},
      {"-1.25", "-1.25"},
      {"1e21", "1e+21"},
      {"1e20", "100000000000000000000"},
      {"1e-7", "1e-7"},  // Go trims e-07 to e-7
      {"1.5e-7", "1.5e-7"},
      {"0.000001", "0.000001"},
      {"1e100", "1e+100"},
      {"12345678901234567890", "12345678901234567000"},
      {"-0", "-0"},
      {"-0.0", "-0"},
      {"0", "0"},
      {"123.456e3", "123456"},
      {"5e-324", "5e-324"},
      {"1.7976931348623157e308", "1.7976931348623157e+308"},
  };
  for (const auto& c : cases) {
    auto got = CanonicalizeJSON(c.in);
    // ASSERT leaves the test at the first failed parse, so `*got` is not read without a value; the
    // EXPECT below lets later cases run.
    ASSERT_TRUE(got.ok()) << c.in << ": " << got.error().message;
    EXPECT_EQ(*got, c.want) << c.in;
  }
  EXPECT_EQ(CanonicalJSON(nlohmann::json(0.1 + 0.2)), "0.30000000000000004");
  // Even an unsigned 64-bit integer is written as a double: 2^64 - 1 rounds to 2^64, whose
  // shortest digits are 18446744073709552, padded with three zeros.
  EXPECT_EQ(CanonicalJSON(nlohmann::json(std::uint64_t{18446744073709551615u})), "18446744073709552000");
  EXPECT_EQ(CanonicalJSON(nlohmann::json(std::nan(""))), "null");
}

// The writer escapes <, >, &, U+2028 and U+2029 but leaves other non-ASCII text and DEL raw. Keys
// sort by byte, so "B" (0x42) precedes "a" (0x61), and the last of two duplicate keys wins.
TEST(CanonicalJSON, StringsAndStructure) {
  const TextCase cases[] = {
      {R"("<a href='x'>&amp;</a>")", R"("\u003ca href='x'\u003e\u0026amp;\u003c/a\u003e")"},
      {R"("\u00e9\u4e2d")", "\"\u00e9\u4e2d\""},
      {R"("\u2028\u2029")", R"("\u2028\u2029")"},
      {R"("\u0001\u001f\u007f")", "\"\\u0001\\u001f\x7f\""},
      {R"("\b\f\n\r\t\"\\\/")", R"("\b\f\n\r\t\"\\/")"},
      {R"("\ud83d\ude00")", "\"\xF0\x9F\x98\x80\""},
      // Decoding turns bad input into U+FFFD, which is then written as itself.
      {R"("\ud800x")", "\"\xEF\xBF\xBDx\""},                            // lone high surrogate
      {R"("\udc00\ud800\udc00")", "\"\xEF\xBF\xBD\xF0\x90\x80\x80\""},  // lone low, then a pair
      {"\"a\xFF"
       "b\"",
       "\"a\xEF\xBF\xBD"
       "b\""},                                                           // invalid UTF-8 byte
      {"\"\xE2\x82\"", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},                  // truncated sequence: one per byte
      {"\"\xED\xA0\x80\"", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},  // UTF-8 encoded surrogate
      {R"( { "b" : { "z" : 1, "a" : [3, {"y":2,"x":1}] }, "a" : null, "B": true } )",
       R"({"B":true,"a":null,"b":{"a":[3,{"x":1,"y":2}],"z":1}})"},
      {R"({"a":1,"a":2})", R"({"a":2})"},
      {"[]", "[]"},
      {"{}", "{}"},
  };
  for (const auto& c : cases) {
    auto got = CanonicalizeJSON(c.in);
    ASSERT_TRUE(got.ok()) << c.in << ": " << got.error().message;
    EXPECT_EQ(*got, c.want) << c.in;
  }
  // Values built in code: invalid UTF-8 is written as the escape, and
  // ordered_json keys are sorted too.
  EXPECT_EQ(CanonicalJSON(nlohmann::json("x\xC3")), R"("x\ufffd")");
  // ordered_json iterates in insertion order, b then a, so the sorted result must come from the
  // writer and not from the container.
  nlohmann::ordered_json o;
  o["b"] = 1;
  o["a"] = 2;
  EXPECT_EQ(CanonicalJSON(o), R"({"a":2,"b":1})");
}

// The message depends on where scanning stops: "tru" runs out of input, while "trux" meets a wrong
// byte. In "01" the 0 is already a complete number, so the 1 counts as trailing data. 1e400 is
// valid syntax and fails only on conversion to float64.
TEST(ParseJSON, SyntaxErrorsUseGoTexts) {
  const TextCase cases[] = {
      {"", "unexpected end of JSON input"},
      {"  ", "unexpected end of JSON input"},
      {"{", "unexpected end of JSON input"},
      {"[1,]", "invalid character ']' looking for beginning of value"},
      {R"({"a" 1})", "invalid character '1' after object key"},
      {R"({"a":1 "b":2})", "invalid character '\"' after object key:value pair"},
      {"[1 2]", "invalid character '2' after array element"},
      {"{1:2}", "invalid character '1' looking for beginning of object key string"},
      {"tru", "unexpected end of JSON input"},
      {"trux", "invalid character 'x' in literal true (expecting 'e')"},
      {"01", "invalid character '1' after top-level value"},
      {"-x", "invalid character 'x' in numeric literal"},
      {"1.x", "invalid character 'x' after decimal point in numeric literal"},
      {"\"a\nb\"", "invalid character '\\n' in string literal"},
      {R"("\x")", "invalid character 'x' in string escape code"},
      {R"({"a":1}x)", "invalid character 'x' after top-level value"},
      {"1e400", "json: cannot unmarshal number 1e400 into Go value of type float64"},
  };
  for (const auto& c : cases) {
    auto got = ParseJSON(c.in);
    ASSERT_FALSE(got.ok()) << c.in;
    EXPECT_EQ(got.error().message, c.want) << c.in;
  }
  // The brackets are never closed, so this message shows that the depth limit is hit before the
  // end of input is noticed.
  EXPECT_EQ(ValidateJSON(std::string(20000, '[')).error().message, "exceeded max depth");
}

// Bare nested arrays are already canonical, so the text must come back unchanged. Parsing, writing
// and comparing must all cope with 9000 levels.
TEST(CanonicalJSON, DeepNestingWithinGosLimit) {
  const int depth = 9000;
  std::string text = std::string(depth, '[') + "1" + std::string(depth, ']');
  auto got = CanonicalizeJSON(text);
  ASSERT_TRUE(got.ok()) << got.error().message;
  EXPECT_EQ(*got, text);
  EXPECT_TRUE(JSONTextEqual(text, text));
}

// Compacting drops whitespace but does not reformat values: 1.0 and 1e2 keep their spelling and b
// stays before a. The flag turns the escaping of <, > and & on or off.
TEST(CompactJSON, KeepsOrderAndNumberSpelling) {
  auto got = CompactJSON(" {\"b\" : 1.0 ,\n \"a\": [ \"<&>\", 1e2 ] } ", true);
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(*got, R"({"b":1.0,"a":["\u003c\u0026\u003e",1e2]})");
  auto plain = CompactJSON(R"({"a": "<"})", false);
  EXPECT_EQ(*plain, R"({"a":"<"})");
  EXPECT_FALSE(CompactJSON("{", true).ok());
}

// Key order is ignored but array order counts. -0 equals 0 here although their canonical texts
// differ, so comparing canonical texts would not be equivalent. Text that does not parse is
// unequal even to itself.
TEST(JSONTextEqual, ComparesDecodedValues) {
  struct Case {
    std::string a, b;
    bool equal;
  } cases[] = {
      {"1", "1.0", true},
      {R"({"a":1,"b":[true,null]})", R"({ "b":[true,null], "a":1e0 })", true},
      {"12345678901234567890", "12345678901234567000", true},  // equal as float64
      {"-0", "0", true},
      {"[1,2]", "[2,1]", false},
      {R"({"a":1})", R"({"a":1,"b":2})", false},
      {"\"x\"", "\"y\"", false},
      {"{", "{", false},
  };
  for (const auto& c : cases) EXPECT_EQ(JSONTextEqual(c.a, c.b), c.equal) << c.a << " vs " << c.b;
}

// A rejected Float or Raw must leave the writer as it was: after three failures the array holds
// just two elements and one comma. Raw compacts and escapes its text but keeps the key order, z
// before a.
TEST(JSONWriter, FloatErrorsAndRaw) {
  JSONWriter w;
  w.BeginArray();
  EXPECT_EQ(w.Float(INFINITY).error().message, "json: unsupported value: +Inf");
  EXPECT_EQ(w.Float(NAN).error().message, "json: unsupported value: NaN");
  ASSERT_TRUE(w.Raw(" { \"z\": 1, \"a\": \"<\" } ").ok());
  EXPECT_FALSE(w.Raw("{\"a\"").ok());
  w.Int(-5);
  w.EndArray();
  EXPECT_EQ(w.str(), R"([{"z":1,"a":"\u003c"},-5])");
}

}  // namespace
}  // namespace kestrelon::apiclient::v20231101

namespace kestrelon::apiclient::v20231101 {
namespace {

// A number keeps its source digits only when going through a double would change its value. 2^53 +
// 1 falls between two doubles and is kept, while 1.50 becomes 1.5. 0.1 has no exact double either,
// but its shortest rendering gives 0.1 back.
TEST(ParseJSONExactTest, KeepsNumbersAFloatWouldChange) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"12345678901234567890123", "12345678901234567890123"},
      {"-9007199254740993", "-9007199254740993"},  // 2^53 + 1
      {"9007199254740992", "9007199254740992"},    // 2^53: a float64 holds it
      {"1.00000000000000000000001", "1.00000000000000000000001"},
      {"1.0", "1"},  // float64 values keep Go's rendering
      {"0.1", "0.1"},
      {"1e2", "100"},
      {"1.5E-7", "1.5e-7"},
      {"-0", "-0"},
      {R"({"n":12345678901234567890123,"a":[1.50,2]})", R"({"a":[1.5,2],"n":12345678901234567890123})"},
  };
  for (const auto& c : cases) {
    auto v = ParseJSONExact(c.in);
    ASSERT_TRUE(v.ok()) << c.in;
    EXPECT_EQ(CanonicalJSON(*v), c.want) << c.in;
    // JSONWriter must give the same text as CanonicalJSON for these values; it accumulates output,
    // so each case needs a new one.
    JSONWriter w;
    ASSERT_TRUE(w.Value(*v).ok());
    EXPECT_EQ(w.str(), c.want) << c.in;
  }
  // The Go-compatible reading is unchanged, and out-of-range stays an error.
  EXPECT_EQ(CanonicalJSON(*ParseJSON("12345678901234567890123")), "1.2345678901234568e+22");
  EXPECT_FALSE(ParseJSONExact("1e400").ok());
}

}  // namespace
}  // namespace kestrelon::apiclient::v20231101
