/*
 * Checks the msgpack and JSON codecs against values built in memory and bytes written by hand.
 * Both codecs work from a Type handed in next to the data, so most cases pair a value or a byte
 * string with its type. Msgpack is tested as a round trip, then one direction at a time with exact
 * bytes, then with malformed input matched by error substring. JSON has two decoders: a strict one
 * that refuses unlisted attributes, and one for raw state that drops them and converts between
 * primitives. A case table drives most tests, with the case name printed on failure.
 */
#include <gtest/gtest.h>

#include "tf/codec/json.h"
#include "tf/codec/msgpack.h"

namespace tf::codec {
namespace {

// Narrows each int to one char, so hex codes and character literals can be mixed in one list.
// Appending byte by byte keeps embedded zeros, which a C string literal passed to std::string
// would cut off at.
std::string Bytes(std::initializer_list<int> b) {
  std::string s;
  for (int c : b) s += static_cast<char>(c);
  return s;
}

// Turns bytes into readable text for failure messages: 0xd4 becomes "d4 " from k[13] and k[4]. The
// loop variable must stay unsigned, because with a signed char any byte from 0x80 up would shift
// to a negative index.
std::string Hex(const std::string& s) {
  static const char* k = "0123456789abcdef";
  std::string out;
  for (unsigned char c : s) out += std::string{k[c >> 4], k[c & 15], ' '};
  return out;
}

// Shared by the msgpack and JSON tests. It mixes the three primitives with a set and a nested
// object. Expected texts list attributes in name order, so sub comes before tags there although it
// is declared after it.
const Type kObj = Type::Object({{"id", Type::String()},
                                {"n", Type::Number()},
                                {"on", Type::Bool()},
                                {"tags", Type::Set(Type::String())},
                                {"sub", Type::Object({{"mode", Type::String()}})}});

TEST(MsgpackTest, RoundTripsEveryTypeAndState) {
  Type s = Type::String();
  Refinements prefix;
  prefix.not_null = true;
  prefix.string_prefix = "pre-";
  // Describes the half-open range from 0 up to but excluding 10.5. The two inclusive flags differ
  // on purpose, so a codec that swapped them or the bounds would fail the comparison.
  Refinements bounds;
  bounds.not_null = true;
  bounds.number_lower = "0";
  bounds.number_lower_inclusive = true;
  bounds.number_upper = "10.5";
  bounds.number_upper_inclusive = false;
  // Leaves not_null unset, so the round trip must also keep a refinement that says nothing about
  // null.
  Refinements lengths;
  lengths.length_lower = 1;
  lengths.length_upper = 3;
  struct Case {
    const char* name;
    Value v;
    Type t;
  };
  // Values sit on both sides of format limits: 70000 characters do not fit a 16-bit length, -70000
  // does not fit int16, and the largest uint64 does not fit int64, so it is given as text. 1.5 is
  // exact in binary and 0.1 is not. The object cases cover attributes left out, all set, and an
  // object that is itself null or unknown.
  const Case cases[] = {
      {"null string", Value::Null(s), s},
      {"unknown string", Value::Unknown(s), s},
      {"string", Value::String("héllo"), s},
      {"long string", Value::String(std::string(70000, 'x')), s},
      {"bool", Value::Bool(false), Type::Bool()},
      {"small int", Value::Int64(5), Type::Number()},
      {"negative ints", Value::Int64(-70000), Type::Number()},
      {"int64 min", Value::Int64(INT64_MIN), Type::Number()},
      {"uint64 max", Value::Number("18446744073709551615"), Type::Number()},
      {"exact fraction", Value::Number("1.5"), Type::Number()},
      {"inexact fraction", Value::Number("0.1"), Type::Number()},
      {"huge", Value::Number("1e300"), Type::Number()},
      {"infinity", Value::Number("-Inf"), Type::Number()},
      {"list", Value::List(s, {Value::String("a"), Value::Null(s), Value::Unknown(s)}), Type::List(s)},
      {"set", Value::Set(s, {Value::String("b"), Value::String("a")}), Type::Set(s)},
      {"empty set", Value::Set(s, {}), Type::Set(s)},
      {"map", Value::Map(Type::Bool(), {{"k", Value::Bool(true)}}), Type::Map(Type::Bool())},
      {"object with nulls", Value::Object(kObj, {{"id", Value::String("x")}}), kObj},
      {"object full",
       Value::Object(kObj, {{"id", Value::String("x")},
                            {"n", Value::Int64(3)},
                            {"on", Value::Bool(true)},
                            {"tags", Value::Set(s, {Value::String("t")})},
                            {"sub", Value::Object(*kObj.Attribute("sub"), {{"mode", Value::Unknown(s)}})}}),
       kObj},
      {"unknown object", Value::Unknown(kObj), kObj},
      {"null object", Value::Null(kObj), kObj},
      {"refined string", Value::Unknown(s, prefix), s},
      {"refined number", Value::Unknown(Type::Number(), bounds), Type::Number()},
      {"refined list", Value::Unknown(Type::List(s), lengths), Type::List(s)},
  };
  for (const auto& c : cases) {
    std::string bytes = EncodeMsgpack(c.v, c.t);
    auto back = DecodeMsgpack(bytes, c.t);
    // Must come before back is dereferenced. A failed ASSERT returns from the whole test, so the
    // cases after it do not run.
    ASSERT_TRUE(back.ok()) << c.name << ": " << back.error().message;
    EXPECT_TRUE(back->Equal(c.v)) << c.name << ": " << back->Display() << " vs " << c.v.Display();
    // Refinements get their own comparison, so losing them is caught here without relying on what
    // Equal takes into account.
    EXPECT_EQ(back->refinements(), c.v.refinements()) << c.name;
  }
}

// A dynamic slot has no type of its own in the schema, so the encoding has to carry one. Decoding
// is given only obj, yet attribute d must come back as a list of numbers.
TEST(MsgpackTest, DynamicRoundTrip) {
  Type obj = Type::Object({{"d", Type::Dynamic()}});
  Value v = Value::Object(obj, {{"d", Value::List(Type::Number(), {Value::Int64(1)})}});
  std::string bytes = EncodeMsgpack(v, obj);
  auto back = DecodeMsgpack(bytes, obj);
  ASSERT_TRUE(back.ok()) << back.error().message;
  EXPECT_EQ(back->Attribute("d")->type(), Type::List(Type::Number()));
  EXPECT_EQ(back->Attribute("d")->Display(), "[1]");
  // A bare nil byte, without any type beside it, is also accepted in a dynamic slot and gives
  // null.
  EXPECT_TRUE(DecodeMsgpack(Bytes({0xc0}), Type::Dynamic())->IsNull());
  // Nulls and unknowns of a known type keep that type through a dynamic slot.
  for (const Value& typed : {Value::Null(Type::String()), Value::Unknown(Type::Bool())}) {
    auto again = DecodeMsgpack(EncodeMsgpack(typed, Type::Dynamic()), Type::Dynamic());
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(again->type(), typed.type());
    EXPECT_TRUE(again->Equal(typed));
    // In JSON the dynamic slot becomes an object holding the value and its type, so even a null
    // still says that it was a string.
    auto json = EncodeJSON(Value::Null(Type::String()), Type::Dynamic());
    ASSERT_TRUE(json.ok());
    EXPECT_EQ(*json, R"({"value":null,"type":"string"})");
  }
}

// Pins the exact bytes, which a round trip cannot do: an encoder and decoder that shared the same
// mistake would still agree with each other.
TEST(MsgpackTest, EncodesAsTerraformDoes) {
  // With this prefix the refinement map takes eight bytes: one for the map header, two for key 1
  // with false, one for key 2 and four for the string. That is why the matching case expects the
  // fixed 8-byte extension, 0xd7, with no length byte.
  Refinements r;
  r.not_null = true;
  r.string_prefix = "0A:";
  struct Case {
    const char* name;
    Value v;
    std::string want;
  };
  // Integers take the shortest form: 300 is 0x012c and goes out as uint16, while 4294967296 is one
  // past uint32 and needs eight bytes. 3.0 is integral, so it is a single byte. 1.5 is exact as a
  // double, but 0.1 is not and travels as text. The 20-digit number is text too, under header 0xa0
  // + 20 = 0xb4.
  const Case cases[] = {
      {"fixint", Value::Int64(1), Bytes({0x01})},
      {"negative fixint", Value::Int64(-5), Bytes({0xfb})},
      {"uint16", Value::Int64(300), Bytes({0xcd, 0x01, 0x2c})},
      {"int32", Value::Int64(-70000), Bytes({0xd2, 0xff, 0xfe, 0xee, 0x90})},
      {"uint64", Value::Int64(4294967296), Bytes({0xcf, 0, 0, 0, 1, 0, 0, 0, 0})},
      {"integral float text", Value::Number("3.0"), Bytes({0x03})},
      {"float64", Value::Number("1.5"), Bytes({0xcb, 0x3f, 0xf8, 0, 0, 0, 0, 0, 0})},
      {"decimal as string", Value::Number("0.1"), Bytes({0xa3, '0', '.', '1'})},
      {"beyond int64 as string", Value::Number("18446744073709551615"), "\xb4" + std::string("18446744073709551615")},
      {"unknown", Value::Unknown(Type::String()), Bytes({0xd4, 0x00, 0x00})},
      {"empty refinements are plain unknown", Value::Unknown(Type::String(), Refinements{}), Bytes({0xd4, 0x00, 0x00})},
      {"refined fixext8", Value::Unknown(Type::String(), r),
       Bytes({0xd7, 0x0c, 0x82, 0x01, 0xc2, 0x02, 0xa3, 0x30, 0x41, 0x3a})},
      {"null", Value::Null(Type::String()), Bytes({0xc0})},
  };
  for (const auto& c : cases) EXPECT_EQ(Hex(EncodeMsgpack(c.v)), Hex(c.want)) << c.name;
}

// Covers forms that the encoding test does not expect as output, such as float32, int8, binary
// data for a string and extensions with an explicit length byte.
TEST(MsgpackTest, DecodesTerraformBytes) {
  struct Case {
    const char* name;
    std::string bytes;
    Type t;
    std::string display;
    Refinements ref;
  };
  Refinements not_null;
  not_null.not_null = true;
  Refinements prefix = not_null;
  prefix.string_prefix = "pre-";
  Refinements nonneg = not_null;
  nonneg.number_lower = "0";
  nonneg.number_lower_inclusive = true;
  Refinements sent_back = not_null;
  sent_back.string_prefix = "0A:";
  // In the prefix case, 0xc7 is followed by length 9 and type 0x0c, then a two-entry map: key 1 is
  // false, meaning not null, and key 2 is "pre-". In the bound case key 3 holds a pair, the limit
  // 0 and true for inclusive. Key 9 is not recognised, so it and its array are skipped while key 1
  // still counts.
  const Case cases[] = {
      {"refined not null", Bytes({0xc7, 0x03, 0x0c, 0x81, 0x01, 0xc2}), Type::String(), "<unknown>", not_null},
      {"refined prefix", Bytes({0xc7, 0x09, 0x0c, 0x82, 0x01, 0xc2, 0x02, 0xa4, 'p', 'r', 'e', '-'}), Type::String(),
       "<unknown>", prefix},
      {"refined bound", Bytes({0xc7, 0x07, 0x0c, 0x82, 0x01, 0xc2, 0x03, 0x92, 0x00, 0xc3}), Type::Number(),
       "<unknown>", nonneg},
      {"refined fixext8", Bytes({0xd7, 0x0c, 0x82, 0x01, 0xc2, 0x02, 0xa3, 0x30, 0x41, 0x3a}), Type::String(),
       "<unknown>", sent_back},
      {"unknown refinement keys ignored", Bytes({0xc7, 0x06, 0x0c, 0x82, 0x01, 0xc2, 0x09, 0x91, 0x01}), Type::String(),
       "<unknown>", not_null},
      {"number as string", Bytes({0xa3, '0', '.', '1'}), Type::Number(), "0.1", {}},
      {"20-digit number", "\xb4" + std::string("12345678901234567890"), Type::Number(), "12345678901234567890", {}},
      {"float32", Bytes({0xca, 0x3f, 0xc0, 0, 0}), Type::Number(), "1.5", {}},
      {"int8", Bytes({0xd0, 0x80}), Type::Number(), "-128", {}},
      {"bin as string", Bytes({0xc4, 0x02, 'h', 'i'}), Type::String(), R"("hi")", {}},
      {"unknown fixext1", Bytes({0xd4, 0x00, 0x00}), Type::Set(Type::String()), "<unknown>", {}},
  };
  for (const auto& c : cases) {
    auto v = DecodeMsgpack(c.bytes, c.t);
    ASSERT_TRUE(v.ok()) << c.name << ": " << v.error().message;
    EXPECT_EQ(v->Display(), c.display) << c.name;
    if (v->IsUnknown()) {
      // An unknown without refinements is compared as if it had a default Refinements, which lets
      // the plain fixext1 case use {} as its expectation.
      EXPECT_EQ(v->refinements().value_or(Refinements{}), c.ref) << c.name;
    }
  }
}

TEST(MsgpackTest, RejectsMalformedInput) {
  // Two attributes are enough to separate the errors: one entry fails on the count, while two
  // entries with a wrong or repeated name pass the count and must fail on the name.
  Type small = Type::Object({{"a", Type::String()}, {"b", Type::Bool()}});
  struct Case {
    const char* name;
    std::string bytes;
    Type t;
    std::string error;  // substring
  };
  // The array case claims 4294967295 elements but supplies one, and must end as running out of
  // input. The NaN case is a well-formed float64 that still is no number value. A dynamic value is
  // a pair of type and value, so the one-element array 0x91 is refused.
  const Case cases[] = {
      {"empty", "", Type::String(), "unexpected end"},
      {"truncated string", Bytes({0xa5, 'a'}), Type::String(), "unexpected end"},
      {"wrong kind", Bytes({0xc3}), Type::String(), "string value required"},
      {"too few attributes", Bytes({0x81, 0xa1, 'a', 0xc0}), small,
       "an object with 2 attributes is required (1 given)"},
      {"unsupported attribute", Bytes({0x82, 0xa1, 'a', 0xc0, 0xa1, 'z', 0xc0}), small, "unsupported attribute \"z\""},
      {"duplicate attribute", Bytes({0x82, 0xa1, 'a', 0xc0, 0xa1, 'a', 0xc0}), small, "duplicate attribute"},
      {"hostile array count", Bytes({0xdd, 0xff, 0xff, 0xff, 0xff, 0xc0}), Type::List(Type::String()),
       "unexpected end"},
      {"trailing bytes", Bytes({0xc0, 0xc0}), Type::String(), "trailing bytes"},
      {"reserved byte", Bytes({0xc1}), Type::String(), "0xc1"},
      {"nan", Bytes({0xcb, 0x7f, 0xf8, 0, 0, 0, 0, 0, 1}), Type::Number(), "number value required"},
      {"not a number text", Bytes({0xa2, 'x', 'y'}), Type::Number(), "number value required"},
      {"other extension with payload", Bytes({0xd5, 0x05, 0x00, 0x00}), Type::String(), "extension"},
      {"refinement not a map", Bytes({0xd4, 0x0c, 0x01}), Type::String(), "refinement"},
      {"dynamic without type", Bytes({0x91, 0xc0}), Type::Dynamic(), "dynamic"},
      {"dynamic bad type json", Bytes({0x92, 0xc4, 0x01, '[', 0xc0}), Type::Dynamic(), "dynamic value type"},
  };
  for (const auto& c : cases) {
    auto v = DecodeMsgpack(c.bytes, c.t);
    ASSERT_FALSE(v.ok()) << c.name;
    EXPECT_NE(v.error().message.find(c.error), std::string::npos) << c.name << ": " << v.error().message;
  }
}

TEST(JSONTest, DynamicValueIsStrict) {
  // The number exceeds int64 and has more digits than a double can hold, so comparing all 20
  // digits shows that it never passed through either. The repeated tag collapses to one element.
  auto v = DecodeJSON(R"({"id":"x","n":12345678901234567890,"on":true,"tags":["a","a"],"sub":{"mode":"m"}})", kObj);
  ASSERT_TRUE(v.ok()) << v.error().message;
  EXPECT_EQ(v->Attribute("n")->AsNumber(), "12345678901234567890");
  EXPECT_EQ(v->Attribute("tags")->Elements().size(), 1u);
  // A missing attribute reads as null here, whereas the msgpack decoder rejects an object with too
  // few entries.
  auto missing = DecodeJSON(R"({"id":"x"})", kObj);
  ASSERT_TRUE(missing.ok());
  EXPECT_TRUE(missing->Attribute("sub")->IsNull());
  // The unlisted key is inside sub, so the strict check has to reach nested objects.
  auto extra = DecodeJSON(R"({"id":"x","sub":{"mode":"m","zz":1}})", kObj);
  ASSERT_FALSE(extra.ok());
  EXPECT_NE(extra.error().message.find("unsupported attribute \"zz\""), std::string::npos);
}

TEST(JSONTest, RawStateDecoding) {
  struct Case {
    const char* name;
    std::string json;
    std::string display;  // empty: an error is expected
  };
  // Conversion keeps the number's own text, so 12.50 becomes "12.50" with its trailing zero. For
  // bools, "1" gives true and 0 gives false, but "yes" is an error. The escape case joins the
  // surrogate pair d83d de00 into the single character U+1F600.
  const Case cases[] = {
      {"extra top-level key", R"({"id":"x","old":1})",
       R"({"id":"x","n":<null>,"on":<null>,"sub":<null>,"tags":<null>})"},
      {"extra nested key", R"({"sub":{"mode":"m","gone":{"deep":[1]}}})",
       R"({"id":<null>,"n":<null>,"on":<null>,"sub":{"mode":"m"},"tags":<null>})"},
      {"null attribute", R"({"id":null})", R"({"id":<null>,"n":<null>,"on":<null>,"sub":<null>,"tags":<null>})"},
      {"number for string", R"({"id":12.50})", R"({"id":"12.50","n":<null>,"on":<null>,"sub":<null>,"tags":<null>})"},
      {"bool for string", R"({"id":false})", R"({"id":"false","n":<null>,"on":<null>,"sub":<null>,"tags":<null>})"},
      {"string for bool", R"({"on":"1"})", R"({"id":<null>,"n":<null>,"on":true,"sub":<null>,"tags":<null>})"},
      {"number for bool", R"({"on":0})", R"({"id":<null>,"n":<null>,"on":false,"sub":<null>,"tags":<null>})"},
      {"string for number", R"({"n":"2048"})", R"({"id":<null>,"n":2048,"on":<null>,"sub":<null>,"tags":<null>})"},
      {"pretty printed", "{\n  \"id\": \"x\"\n}\n", R"({"id":"x","n":<null>,"on":<null>,"sub":<null>,"tags":<null>})"},
      {"escapes", R"({"id":"\u00e9\ud83d\ude00\n"})",
       "{\"id\":\"\u00e9\U0001F600\\n\",\"n\":<null>,\"on\":<null>,\"sub\":<null>,\"tags\":<null>}"},
      {"bad bool", R"({"on":"yes"})", ""},
      {"bad number", R"({"n":"x"})", ""},
      {"invalid json", R"({"id":)", ""},
      {"trailing garbage", R"({} x)", ""},
      {"not an object", R"([1])", ""},
  };
  for (const auto& c : cases) {
    auto v = DecodeRawStateJSON(c.json, kObj);
    if (c.display.empty()) {
      EXPECT_FALSE(v.ok()) << c.name;
      // A failed decode holds no value, so the display check below must be skipped.
      continue;
    }
    ASSERT_TRUE(v.ok()) << c.name << ": " << v.error().message;
    EXPECT_EQ(v->Display(), c.display) << c.name;
  }
}

TEST(JSONTest, TypesAndEncoding) {
  auto t = ParseTypeJSON(R"(["object",{"a":["list","number"],"b":["map","bool"]}])");
  ASSERT_TRUE(t.ok()) << t.error().message;
  // Writing the parsed type back must give the same text, which checks parser and writer together,
  // including types nested in an object.
  EXPECT_EQ(t->JSON(), R"(["object",{"a":["list","number"],"b":["map","bool"]}])");
  EXPECT_FALSE(ParseTypeJSON(R"(["tuple",["string"]])").ok());
  EXPECT_FALSE(ParseTypeJSON(R"("strin")").ok());
  Value v = Value::Object(kObj, {{"id", Value::String("a\"b")}, {"n", Value::Number("1e2")}});
  auto j = EncodeJSON(v, kObj);
  ASSERT_TRUE(j.ok());
  // 1e2 is written out as 100, the quote is escaped again, and attributes left unset appear as
  // explicit nulls.
  EXPECT_EQ(*j, R"({"id":"a\"b","n":100,"on":null,"sub":null,"tags":null})");
  // An unknown has no JSON form, so encoding it must fail rather than turn it into null.
  EXPECT_FALSE(EncodeJSON(Value::Unknown(kObj), kObj).ok());
}

}  // namespace
}  // namespace tf::codec
