/*
 * Checks the value and type model through tables of inputs and expected results. Untyped values
 * are built with a type attached, then printed, compared or searched for unknowns, and the typed
 * wrappers are tested by converting to and from them. Two normal forms run through the
 * expectations: numbers reduce to one canonical decimal text, and object attributes come out
 * sorted by name, whatever order they were given in.
 */
#include "tf/value.h"

#include <gtest/gtest.h>

namespace tf {
namespace {

// Null and unknown print as bare markers, so a string holding "<null>" stays distinct by its
// quotes. obj declares b before a, yet a prints first, and the omitted b shows as <null>. A null
// object prints one marker, not its attributes.
TEST(DisplayTest, ValueForms) {
  Type obj = Type::Object({{"b", Type::Bool()}, {"a", Type::String()}});
  struct Case {
    Value v;
    std::string want;
  };
  const Case cases[] = {
      {Value::Null(Type::String()), "<null>"},
      {Value::Unknown(Type::String()), "<unknown>"},
      {Value::String("x"), R"("x")"},
      {Value::Bool(true), "true"},
      {Value::Int64(-42), "-42"},
      {Value::Number("1.50"), "1.5"},
      {Value::List(Type::String(), {Value::String("a"), Value::Null(Type::String())}), R"(["a",<null>])"},
      {Value::Map(Type::Number(), {{"k\"", Value::Int64(1)}}), R"({"k\"":1})"},
      {Value::Object(obj, {{"a", Value::String("q\n")}}), R"({"a":"q\n","b":<null>})"},
      {Value::Null(obj), "<null>"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.v.Display(), c.want);
  EXPECT_EQ(String::Of("a\tb").Display(), R"("a\tb")");
  EXPECT_EQ(String::Unknown().Display(), "<unknown>");
  EXPECT_EQ(String::Unknown().ValueString(), "");
  EXPECT_EQ(Bool::Null().Display(), "<null>");
  EXPECT_EQ(Int64::Of(7).Display(), "7");
}

// Type takes part in equality: a null string and a null bool differ. Set comparison ignores order
// at every depth, so the nested row holds only if inner sets are compared by the same rule.
TEST(ValueTest, Equality) {
  Type s = Type::String();
  struct Case {
    const char* name;
    Value a, b;
    bool equal;
  };
  const Case cases[] = {
      {"null vs null", Value::Null(s), Value::Null(s), true},
      {"null vs known", Value::Null(s), Value::String(""), false},
      {"unknown vs unknown", Value::Unknown(s), Value::Unknown(s), true},
      {"unknown vs known", Value::Unknown(s), Value::String("x"), false},
      {"types differ", Value::Null(s), Value::Null(Type::Bool()), false},
      {"numbers by value", Value::Number("1.0"), Value::Int64(1), true},
      {"set order ignored", Value::Set(s, {Value::String("a"), Value::String("b")}),
       Value::Set(s, {Value::String("b"), Value::String("a")}), true},
      {"list order matters", Value::List(s, {Value::String("a"), Value::String("b")}),
       Value::List(s, {Value::String("b"), Value::String("a")}), false},
      {"set sizes differ", Value::Set(s, {Value::String("a")}), Value::Set(s, {}), false},
      {"nested sets", Value::Set(Type::Set(s), {Value::Set(s, {Value::String("x"), Value::String("y")})}),
       Value::Set(Type::Set(s), {Value::Set(s, {Value::String("y"), Value::String("x")})}), true},
  };
  for (const auto& c : cases) EXPECT_EQ(c.a.Equal(c.b), c.equal) << c.name;
}

TEST(ValueTest, SetsDropDuplicatesAndObjectsFillNulls) {
  Value set = Value::Set(Type::String(), {Value::String("a"), Value::String("b"), Value::String("a")});
  EXPECT_EQ(set.Elements().size(), 2u);
  EXPECT_EQ(Set::OfStrings({"x", "x"}).Elements().size(), 1u);

  Type obj = Type::Object({{"a", Type::String()}, {"n", Type::Number()}});
  // n is left out, so the constructor must supply a null that carries the declared number type.
  // Such a filled null does not count as unknown.
  Value v = Value::Object(obj, {{"a", Value::String("x")}});
  ASSERT_NE(v.Attribute("n"), nullptr);
  EXPECT_TRUE(v.Attribute("n")->IsNull());
  EXPECT_EQ(v.Attribute("n")->type(), Type::Number());
  EXPECT_FALSE(v.ContainsUnknown());
  EXPECT_TRUE(Value::Object(obj, {{"n", Value::Unknown(Type::Number())}}).ContainsUnknown());
}

// Example: -1.50e2 moves the point two places and gives -150, while -0 loses its sign. The twenty
// digits of 18446744073709551615 exceed a double's precision, so they must not pass through one.
// Malformed text yields nullopt, not zero.
TEST(ValueTest, CanonicalDecimal) {
  struct Case {
    const char* in;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {"0", "0"},
      {"-0", "0"},
      {"007", "7"},
      {"1.50", "1.5"},
      {"-1.50e2", "-150"},
      {"1e-3", "0.001"},
      {"1E3", "1000"},
      {".5", "0.5"},
      {"5.", "5"},
      {"18446744073709551615", "18446744073709551615"},
      {"", std::nullopt},
      {"-", std::nullopt},
      {"1e", std::nullopt},
      {"abc", std::nullopt},
      {"1.2.3", std::nullopt},
      {"1e99999999", std::nullopt},
      {"Inf", "Inf"},
      {"-Inf", "-Inf"},
  };
  for (const auto& c : cases) EXPECT_EQ(CanonicalDecimal(c.in), c.want) << c.in;
  // The exponent is written out in full: a 1 and 300 zeros make 301 characters. Expanded the same
  // way, 1e99999999 would need a hundred million digits; it is rejected.
  EXPECT_EQ(CanonicalDecimal("1e300")->size(), 301u);
}

// Null and unknown convert to matching wrappers; an empty optional means the wrapper cannot
// represent the value, such as a bool offered to String.
TEST(TypedValueTest, FromValue) {
  EXPECT_EQ(String::FromValue(Value::String("a")), String::Of("a"));
  EXPECT_EQ(String::FromValue(Value::Null(Type::String())), String::Null());
  EXPECT_FALSE(String::FromValue(Value::Bool(true)).has_value());
  EXPECT_EQ(Bool::FromValue(Value::Unknown(Type::Bool())), Bool::Unknown());
  EXPECT_EQ(Int64::FromValue(Value::Number("9223372036854775807")), Int64::Of(INT64_MAX));
  EXPECT_EQ(Int64::FromValue(Value::Number("-9223372036854775808")), Int64::Of(INT64_MIN));
  // One above INT64_MAX must fail rather than wrap, and 1.5 must fail rather than truncate.
  EXPECT_FALSE(Int64::FromValue(Value::Number("9223372036854775808")).has_value());
  EXPECT_FALSE(Int64::FromValue(Value::Number("1.5")).has_value());
  auto set = Set::FromValue(Value::Set(Type::String(), {Value::String("z")}));
  ASSERT_TRUE(set.has_value());
  EXPECT_EQ(set->Strings(), std::vector<std::string>{"z"});
  EXPECT_FALSE(Set::FromValue(Value::List(Type::String(), {})).has_value());
  EXPECT_FALSE(List::FromValue(Value::Set(Type::String(), {})).has_value());
  EXPECT_TRUE(Int64::Of(3).ToValue().Equal(Value::Int64(3)));
}

TEST(TypeTest, JSONAndEquality) {
  Type t = Type::Object({{"z", Type::Set(Type::String())}, {"a", Type::Bool()}});
  EXPECT_EQ(t.JSON(), R"(["object",{"a":"bool","z":["set","string"]}])");
  EXPECT_EQ(t, Type::Object({{"a", Type::Bool()}, {"z", Type::Set(Type::String())}}));
  EXPECT_NE(t, Type::Object({{"a", Type::Bool()}}));
  EXPECT_NE(Type::List(Type::String()), Type::Set(Type::String()));
  EXPECT_EQ(Type::Map(Type::Number()).FriendlyName(), "map of number");
}

}  // namespace
}  // namespace tf
