/*
 * Checks how a value reported by the API is reconciled with the one held in prior state, for
 * strings, bools, integers, sets and lists, and for strings compared through a caller's predicate.
 * A table row pairs a remote value with a prior one and names the expected result. FakeGetter
 * carries the prior value into the conversion, which reads it at the path given and returns a
 * value together with diagnostics. The closing test replaces the fake with a real tf::State, so
 * that nested paths and type errors are covered too.
 */
#include "provider/prior/optional.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "provider/prior/equal.h"

namespace tf {
// GoogleTest finds these printers by argument-dependent lookup, so they have to sit in namespace
// tf beside the types they print. They make a failed EXPECT_EQ show the Display() text.
void PrintTo(const String& v, std::ostream* os) { *os << v.Display(); }
void PrintTo(const Bool& v, std::ostream* os) { *os << v.Display(); }
void PrintTo(const Int64& v, std::ostream* os) { *os << v.Display(); }
void PrintTo(const Set& v, std::ostream* os) { *os << "set" << v.Display(); }
void PrintTo(const List& v, std::ostream* os) { *os << "list" << v.Display(); }
}  // namespace tf

namespace kestrelon::provider::prior {
namespace {

const tf::Path kPath = tf::Path::Root("attr");

// Hands out one prior value (and optional diagnostics) and counts the reads.
class FakeGetter : public tf::AttributeGetter {
 public:
  // With the default empty diagnostics a read succeeds. Passing an error makes each read fail,
  // while a warning still delivers the value.
  explicit FakeGetter(tf::Value v, tf::Diagnostics diags = {}) : v_(std::move(v)), diags_(std::move(diags)) {}
  tf::Diagnostics GetAttributeValue(const tf::Context&, const tf::Path& path, tf::Value* target) const override {
    // Counted before the error check, so a failed read counts as well.
    ++reads;
    EXPECT_EQ(path, kPath);
    // On an error the target is left untouched, so a conversion can't pick up the stored value by
    // ignoring the diagnostics.
    if (diags_.HasError()) return diags_;
    *target = v_;
    return diags_;
  }
  // Mutable because the overridden read method is const.
  mutable int reads = 0;

 private:
  tf::Value v_;
  tf::Diagnostics diags_;
};

const tf::Context kCtx = tf::Context::Background();
const tf::Type kStr = tf::Type::String();

// The element type is passed explicitly, so StrSet({}) is still a typed, empty set of strings
// rather than a null one.
tf::Value StrSet(std::vector<std::string> items) {
  std::vector<tf::Value> vs;
  for (auto& s : items) vs.push_back(tf::Value::String(s));
  return tf::Value::Set(kStr, vs);
}
tf::Value StrList(std::vector<std::string> items) {
  std::vector<tf::Value> vs;
  for (auto& s : items) vs.push_back(tf::Value::String(s));
  return tf::Value::List(kStr, vs);
}

// A non-empty remote wins over whatever the prior is. For an absent or empty remote, a null, empty
// or unknown prior is kept as it stands. The two differ only when the prior holds text: with "x",
// an absent remote gives null and an empty one gives "".
TEST(ToOptionalStringTest, Table) {
  struct Case {
    std::optional<std::string> remote;
    tf::Value prior;
    tf::String want;
  };
  const Case cases[] = {
      {std::nullopt, tf::Value::Null(kStr), tf::String::Null()},
      {std::nullopt, tf::Value::String(""), tf::String::Of("")},
      {std::nullopt, tf::Value::Unknown(kStr), tf::String::Unknown()},
      {std::nullopt, tf::Value::String("x"), tf::String::Null()},
      {"", tf::Value::Null(kStr), tf::String::Null()},
      {"", tf::Value::String(""), tf::String::Of("")},
      {"", tf::Value::Unknown(kStr), tf::String::Unknown()},
      {"", tf::Value::String("x"), tf::String::Of("")},
      {"y", tf::Value::Null(kStr), tf::String::Of("y")},
      {"y", tf::Value::String("x"), tf::String::Of("y")},
      {"y", tf::Value::Unknown(kStr), tf::String::Of("y")},
  };
  for (const auto& c : cases) {
    // A new getter for each row starts the read count at zero, which the check on reads below
    // depends on.
    FakeGetter prior(c.prior);
    auto [got, diags] = ToOptionalString(kCtx, c.remote, prior, kPath);
    // The placeholder keeps an absent remote apart from an empty one in the failure message.
    EXPECT_EQ(got, c.want) << c.remote.value_or("<absent>") << " / " << c.prior.Display();
    EXPECT_TRUE(diags.empty());
    // The prior value is consulted only for an absent or empty remote.
    EXPECT_EQ(prior.reads, c.remote && !c.remote->empty() ? 0 : 1);
  }
}

// The API's text types: plain texts passed as present values, enumerations
// (texts) and types that hold a text.
struct Holder {
  // Holder has no conversion to std::string, so the text has to be taken from this member.
  std::string value;
};

TEST(ToOptionalStringTest, TextLikeTypes) {
  FakeGetter prior(tf::Value::String("x"));
  EXPECT_EQ(ToOptionalString(kCtx, std::string("plain"), prior, kPath).value, tf::String::Of("plain"));
  // A plain string can't be absent, so an empty one counts as present and turns the prior "x" into
  // "". Treated as absent, it would give null, as the empty optional below does.
  EXPECT_EQ(ToOptionalString(kCtx, std::string(), prior, kPath).value, tf::String::Of(""));
  EXPECT_EQ(ToOptionalString(kCtx, std::optional<Holder>(Holder{"ACME"}), prior, kPath).value, tf::String::Of("ACME"));
  EXPECT_EQ(ToOptionalString(kCtx, std::optional<Holder>(), prior, kPath).value, tf::String::Null());
}

// Here false plays the part that "" plays for strings: over a null prior it stays null, over true
// it becomes false. An absent remote over true gives null instead.
TEST(ToOptionalBoolTest, Table) {
  const tf::Type kBool = tf::Type::Bool();
  struct Case {
    std::optional<bool> remote;
    tf::Value prior;
    tf::Bool want;
  };
  const Case cases[] = {
      {std::nullopt, tf::Value::Null(kBool), tf::Bool::Null()},
      {std::nullopt, tf::Value::Bool(false), tf::Bool::Of(false)},
      {std::nullopt, tf::Value::Unknown(kBool), tf::Bool::Unknown()},
      {std::nullopt, tf::Value::Bool(true), tf::Bool::Null()},
      {false, tf::Value::Null(kBool), tf::Bool::Null()},
      {false, tf::Value::Bool(false), tf::Bool::Of(false)},
      {false, tf::Value::Unknown(kBool), tf::Bool::Unknown()},
      {false, tf::Value::Bool(true), tf::Bool::Of(false)},
      {true, tf::Value::Null(kBool), tf::Bool::Of(true)},
      {true, tf::Value::Bool(false), tf::Bool::Of(true)},
  };
  for (const auto& c : cases) {
    FakeGetter prior(c.prior);
    EXPECT_EQ(ToOptionalBool(kCtx, c.remote, prior, kPath).value, c.want)
        << (c.remote ? (*c.remote ? "true" : "false") : "<absent>") << " / " << c.prior.Display();
  }
}

// Zero is the empty value for integers. The -3 row shows that a negative number is not empty and
// replaces the prior 7.
TEST(ToOptionalIntTest, Table) {
  const tf::Type kNum = tf::Type::Number();
  struct Case {
    std::optional<int64_t> remote;
    tf::Value prior;
    tf::Int64 want;
  };
  const Case cases[] = {
      {std::nullopt, tf::Value::Null(kNum), tf::Int64::Null()},
      {std::nullopt, tf::Value::Int64(0), tf::Int64::Of(0)},
      {std::nullopt, tf::Value::Unknown(kNum), tf::Int64::Unknown()},
      {std::nullopt, tf::Value::Int64(7), tf::Int64::Null()},
      {0, tf::Value::Null(kNum), tf::Int64::Null()},
      {0, tf::Value::Int64(0), tf::Int64::Of(0)},
      {0, tf::Value::Unknown(kNum), tf::Int64::Unknown()},
      {0, tf::Value::Int64(7), tf::Int64::Of(0)},
      {-3, tf::Value::Int64(7), tf::Int64::Of(-3)},
  };
  for (const auto& c : cases) {
    FakeGetter prior(c.prior);
    EXPECT_EQ(ToOptionalInt(kCtx, c.remote, prior, kPath).value, c.want) << c.prior.Display();
  }
  // Narrower API integers convert too.
  FakeGetter prior(tf::Value::Null(kNum));
  EXPECT_EQ(ToOptionalInt(kCtx, std::optional<int>(5), prior, kPath).value, tf::Int64::Of(5));
}

TEST(ToOptionalSetTest, Table) {
  using Texts = std::optional<std::vector<std::string>>;
  const tf::Type kSetT = tf::Type::Set(kStr);
  struct Case {
    Texts remote;
    tf::Value prior;
    tf::Set want;
  };
  // Texts(std::in_place) is a present, empty vector, whereas a bare {} there would give an absent
  // one. In the last row the remote replaces the prior instead of merging with it: "b" is gone,
  // and "c", "a" must equal "a", "c", so order doesn't count.
  const Case cases[] = {
      {std::nullopt, tf::Value::Null(kSetT), tf::Set::Null()},
      {std::nullopt, StrSet({}), tf::Set::OfStrings({})},
      {std::nullopt, tf::Value::Unknown(kSetT), tf::Set::Unknown()},
      {std::nullopt, StrSet({"a", "b"}), tf::Set::Null()},
      {Texts(std::in_place), tf::Value::Null(kSetT), tf::Set::Null()},
      {Texts(std::in_place), StrSet({}), tf::Set::OfStrings({})},
      {Texts(std::in_place), tf::Value::Unknown(kSetT), tf::Set::Unknown()},
      {Texts(std::in_place), StrSet({"a", "b"}), tf::Set::OfStrings({})},
      {Texts({"c", "a"}), StrSet({"a", "b"}), tf::Set::OfStrings({"a", "c"})},
  };
  for (const auto& c : cases) {
    FakeGetter prior(c.prior);
    tf::Set got = ToOptionalSet(kCtx, c.remote, prior, kPath).value;
    EXPECT_EQ(got, c.want) << c.prior.Display();
    // A null or unknown set has no elements that could show a wrong element type, so the type is
    // checked on its own.
    EXPECT_EQ(got.ToValue().type(), kSetT);
  }
  // A NullableList that is null counts as absent; an empty one as present.
  FakeGetter prior(StrSet({"a"}));
  // The prior has to be non-empty here: over an empty prior, both a null and an empty list would
  // give an empty set.
  EXPECT_EQ(ToOptionalSet(kCtx, apiclient::v20231101::NullableList<std::string>(), prior, kPath).value,
            tf::Set::Null());
  EXPECT_EQ(
      ToOptionalSet(kCtx, apiclient::v20231101::NullableList<std::string>(std::vector<std::string>{}), prior, kPath)
          .value,
      tf::Set::OfStrings({}));
}

TEST(ToOptionalListTest, KeepsOrderAndPrior) {
  using Texts = std::optional<std::vector<std::string>>;
  const tf::Type kListT = tf::Type::List(kStr);
  struct Case {
    Texts remote;
    tf::Value prior;
    tf::List want;
  };
  // The last row expects "b", "a" in the order received, where the set test accepts either order.
  const Case cases[] = {
      {std::nullopt, StrList({}), tf::List::OfStrings({})},
      {std::nullopt, StrList({"a"}), tf::List::Null()},
      {Texts(std::in_place), tf::Value::Unknown(kListT), tf::List::Unknown()},
      {Texts(std::in_place), StrList({"a"}), tf::List::OfStrings({})},
      {Texts({"b", "a"}), tf::Value::Null(kListT), tf::List::OfStrings({"b", "a"})},
  };
  for (const auto& c : cases) {
    FakeGetter prior(c.prior);
    EXPECT_EQ(ToOptionalList(kCtx, c.remote, prior, kPath).value, c.want) << c.prior.Display();
  }
}

TEST(ToOptionalTest, ReadDiagnostics) {
  tf::Diagnostics warning;
  warning.AddWarning("W", "w");
  tf::Diagnostics error;
  error.AddError("E", "e");

  // A failed read gives null with the read's diagnostics.
  FakeGetter failing(tf::Value::String(""), error);
  // A successful read would have kept the prior "", so the null below can only come from the
  // error.
  auto failed = ToOptionalString(kCtx, std::optional<std::string>(), failing, kPath);
  EXPECT_EQ(failed.value, tf::String::Null());
  EXPECT_TRUE(failed.diags.HasError());
  // The getter holds a string, but it returns its error before handing the value over, so reusing
  // it for a set is fine.
  EXPECT_TRUE(ToOptionalSet(kCtx, std::optional<std::vector<std::string>>(), failing, kPath).diags.HasError());

  // Warnings come back only together with the prior value itself.
  FakeGetter kept(tf::Value::String(""), warning);
  EXPECT_EQ(ToOptionalString(kCtx, std::optional<std::string>(), kept, kPath).diags.size(), 1u);
  FakeGetter replaced(tf::Value::String("x"), warning);
  // The prior "x" is read but not kept, so its warning is dropped with it.
  auto nulled = ToOptionalString(kCtx, std::optional<std::string>(), replaced, kPath);
  EXPECT_EQ(nulled.value, tf::String::Null());
  EXPECT_TRUE(nulled.diags.empty());
  auto emptied = ToOptionalString(kCtx, std::optional<std::string>(""), replaced, kPath);
  EXPECT_EQ(emptied.value, tf::String::Of(""));
  EXPECT_TRUE(emptied.diags.empty());
}

// When the predicate finds both texts equal, the prior spelling is kept: "60m" against "1h" stays
// "1h", while "2h" replaces it. Texts that aren't durations count as different, so the API's text
// is returned. Absent and empty remotes follow the same rules as ToOptionalString.
TEST(ToEqualStringTest, Table) {
  struct Case {
    std::optional<std::string> remote;
    tf::Value prior;
    tf::String want;
  };
  const Case cases[] = {
      {"60m", tf::Value::String("1h"), tf::String::Of("1h")},
      {"2h", tf::Value::String("1h"), tf::String::Of("2h")},
      {"1h", tf::Value::Null(kStr), tf::String::Of("1h")},
      {"not a duration", tf::Value::String("x"), tf::String::Of("not a duration")},
      {std::nullopt, tf::Value::Null(kStr), tf::String::Null()},
      {std::nullopt, tf::Value::String(""), tf::String::Of("")},
      {std::nullopt, tf::Value::Unknown(kStr), tf::String::Unknown()},
      {std::nullopt, tf::Value::String("1h"), tf::String::Null()},
      {"", tf::Value::Null(kStr), tf::String::Null()},
      {"", tf::Value::Unknown(kStr), tf::String::Unknown()},
      {"", tf::Value::String("1h"), tf::String::Of("")},
  };
  for (const auto& c : cases) {
    FakeGetter prior(c.prior);
    auto [got, diags] = ToEqualString(kCtx, c.remote, prior, kPath, IsDurationEqual);
    EXPECT_EQ(got, c.want) << c.remote.value_or("<absent>") << " / " << c.prior.Display();
    // ToOptionalString skips the read for a non-empty remote; here the prior is needed for the
    // comparison.
    EXPECT_EQ(prior.reads, 1);  // always read
  }

  // isEqual gets the API text first.
  FakeGetter prior(tf::Value::String("prior"));
  std::string first, second;
  // The views are copied into strings declared outside the lambda, so they can be checked after
  // the call.
  ToEqualString(kCtx, std::optional<std::string>("remote"), prior, kPath, [&](std::string_view a, std::string_view b) {
    first = a, second = b;
    return false;
  });
  EXPECT_EQ(first, "remote");
  EXPECT_EQ(second, "prior");

  // The read's diagnostics are returned on every path; an error gives null.
  tf::Diagnostics warning;
  warning.AddWarning("W", "w");
  FakeGetter warned(tf::Value::String("1h"), warning);
  // The prior is replaced by "2h" and its warning still comes back, unlike in ToOptionalString.
  EXPECT_EQ(ToEqualString(kCtx, std::optional<std::string>("2h"), warned, kPath, IsDurationEqual).diags.size(), 1u);
  tf::Diagnostics error;
  error.AddError("E", "e");
  FakeGetter failing(tf::Value::String("1h"), error);
  // Remote and prior are both "1h", yet the read error overrides the match.
  auto failed = ToEqualString(kCtx, std::optional<std::string>("1h"), failing, kPath, IsDurationEqual);
  EXPECT_EQ(failed.value, tf::String::Null());
  EXPECT_TRUE(failed.diags.HasError());
}

TEST(PointerHelpersTest, Table) {
  EXPECT_EQ(ToStringPointer("abc"), std::optional<std::string>("abc"));
  // An empty string becomes a present, empty optional, not an absent one.
  EXPECT_EQ(ToStringPointer(std::string()), std::optional<std::string>(""));
  EXPECT_EQ(ToIntPointer(-4), std::optional<int64_t>(-4));
  // Deref turns an absent value into the type's empty value, so absent and empty can't be told
  // apart afterwards.
  EXPECT_EQ(Deref(std::optional<std::string>()), "");
  EXPECT_EQ(Deref(std::optional<std::string>("x")), "x");
  EXPECT_EQ(Deref(std::optional<int64_t>()), 0);
  EXPECT_EQ(Deref(std::optional<bool>(true)), true);
  EXPECT_TRUE(Deref(std::optional<std::vector<std::string>>()).empty());
}

// Through the framework's own state: nested paths and type mismatches.
TEST(ToOptionalTest, ReadsRealState) {
  tf::Schema schema;
  schema.attributes = {tf::StringAttribute("name").Optional(),
                       tf::SingleNestedAttribute("gcp", {tf::BoolAttribute("flag").Optional()}).Optional()};
  // Only "name" is given a value, which leaves the "gcp" block null for the nested read below.
  tf::State state(&schema, tf::Value::Object(schema.ObjectType(), {{"name", tf::Value::String("")}}));
  EXPECT_EQ(ToOptionalString(kCtx, std::optional<std::string>(), state, tf::Path::Root("name")).value,
            tf::String::Of(""));
  // A child of a null block reads as null.
  EXPECT_EQ(ToOptionalBool(kCtx, std::optional<bool>(), state, tf::Path::Root("gcp").AtName("flag")).value,
            tf::Bool::Null());
  // Reading a string as a bool is an error, and the result null.
  auto mismatch = ToOptionalBool(kCtx, std::optional<bool>(), state, tf::Path::Root("name"));
  EXPECT_TRUE(mismatch.diags.HasError());
  EXPECT_EQ(mismatch.value, tf::Bool::Null());
}

}  // namespace
}  // namespace kestrelon::provider::prior
