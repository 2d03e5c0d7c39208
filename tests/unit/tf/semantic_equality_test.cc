// Semantic equality of attributes: which spellings mean the same, and what
// the plan engine, apply and read do with a difference of spelling alone.
#include <gtest/gtest.h>

#include <string_view>

#include "fake_provider.h"
#include "tf/fw/server.h"
#include "tf/schema.h"

namespace tf::test_support {
namespace {

// A stand-in for a duration comparison: "5m" and "5m0s" mean the same.
bool SameMinutes(std::string_view a, std::string_view b) {
  auto minutes = [](std::string_view s) {
    // Drops a trailing "0s", so "5m0s" becomes "5m" and "24h0s" becomes "24h". The length test
    // leaves a bare "0s" as it is instead of reducing it to nothing.
    if (s.size() > 2 && s.substr(s.size() - 2) == "0s") s.remove_suffix(2);
    return s;
  };
  return minutes(a) == minutes(b);
}

// The leaves that can be configured require replacement, so a difference in spelling that the plan
// took for a change would show up in requires_replace. "name" has no equality of its own and
// serves as the exact counterpart, while "claims" carries the same rules one level down.
Schema AdoptSchema() {
  Schema s;
  s.attributes = {
      StringAttribute("id").Computed().UseStateForUnknown(),
      StringAttribute("created").Computed().UseStateForUnknown(),
      StringAttribute("age").Optional().RequiresReplace().SemanticEquality(Equality::Text(SameMinutes)),
      BoolAttribute("off").Optional().RequiresReplace().SemanticEquality(Equality::NullIsFalse()),
      SetAttribute("groups").Optional().RequiresReplace().SemanticEquality(Equality::NullIsEmpty()),
      StringAttribute("name").Optional().RequiresReplace(),
      SingleNestedAttribute(
          "claims", {BoolAttribute("renew").Optional().RequiresReplace().SemanticEquality(Equality::NullIsFalse()),
                     StringAttribute("max").Optional().RequiresReplace().SemanticEquality(Equality::Text(SameMinutes))})
          .Optional(),
  };
  return s;
}

class AdoptProvider : public TestProvider {
 public:
  // Replaces the resources of the base provider by this one, which the server tests address as
  // "test_adopt".
  std::vector<ResourceFactory> Resources() override {
    return {[] { return std::make_unique<ImportableResource>("adopt", AdoptSchema()); }};
  }
};

// The constants from here on build on one another and are initialised from top to bottom, so
// kSchema must come before kAdopt, and kAdopt before kClaims.
const Schema kSchema = AdoptSchema();
const Type kAdopt = kSchema.ObjectType();
const Type kClaims = *kAdopt.Attribute("claims");
const Type kStr = Type::String();
const Value kNullS = Value::Null(kStr);
const Value kNullB = Value::Null(Type::Bool());
const Value kNullSet = Value::Null(Type::Set(kStr));
// The whole nested object is null, as opposed to a Claims object whose members are null. The table
// treats the two as equal in meaning.
const Value kNoClaims = Value::Null(kClaims);
Value S(const char* s) { return Value::String(s); }
Value Set(std::vector<Value> v) { return Value::Set(kStr, std::move(v)); }
Value Claims(Value renew, Value max) { return Value::Object(kClaims, {{"renew", renew}, {"max", max}}); }

// Builds a full resource value. The id defaults to "1", for a resource that exists, and "created"
// follows it: "t0" when the id is known, unknown otherwise.
Value Adopt(Value age, Value off, Value groups, Value name, Value claims, Value id = S("1")) {
  return Value::Object(kAdopt, {{"id", id},
                                {"created", id.IsKnown() ? S("t0") : Value::Unknown(kStr)},
                                {"age", age},
                                {"off", off},
                                {"groups", groups},
                                {"name", name},
                                {"claims", claims}});
}

TEST(SemanticEqualityTest, Table) {
  const Attribute& age = *kSchema.Find("age");
  const Attribute& off = *kSchema.Find("off");
  const Attribute& groups = *kSchema.Find("groups");
  const Attribute& name = *kSchema.Find("name");
  const Attribute& claims = *kSchema.Find("claims");
  struct Case {
    const char* name;
    const Attribute* attr;
    Value a, b;
    bool equal;
  };
  // An unknown value is never expected to equal a known one, since it may still turn out
  // different. For the null block, Claims(false, null) counts as equal because false means null
  // for "renew" and "max" is null anyway; a "max" of "1h" has no such null counterpart and makes
  // the block differ.
  const Case cases[] = {
      {"text equality", &age, S("5m"), S("5m0s"), true},
      {"text differs", &age, S("5m"), S("6m"), false},
      {"text and null", &age, S("5m"), kNullS, false},
      {"unknown text", &age, Value::Unknown(kStr), S("5m"), false},
      {"null and false", &off, kNullB, Value::Bool(false), true},
      {"null and true", &off, kNullB, Value::Bool(true), false},
      {"unknown and false", &off, Value::Unknown(Type::Bool()), Value::Bool(false), false},
      {"null and empty set", &groups, kNullSet, Set({}), true},
      {"null and a set", &groups, kNullSet, Set({S("a")}), false},
      {"exact attribute", &name, S("a"), S("b"), false},
      {"exact attribute, same", &name, S("a"), S("a"), true},
      {"nested spellings", &claims, Claims(kNullB, S("24h")), Claims(Value::Bool(false), S("24h0s")), true},
      {"nested differs", &claims, Claims(kNullB, S("24h")), Claims(Value::Bool(true), S("24h")), false},
      {"null block and a block of platform defaults", &claims, kNoClaims, Claims(Value::Bool(false), kNullS), true},
      {"null block and a block with a value", &claims, kNoClaims, Claims(kNullB, S("1h")), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SemanticallyEqual(*c.attr, c.a, c.b), c.equal) << c.name;
    // Equality must not depend on which side holds the state and which the configuration, so each
    // row is also tried with its sides swapped.
    EXPECT_EQ(SemanticallyEqual(*c.attr, c.b, c.a), c.equal) << c.name << " (reversed)";
  }
}

TEST(SemanticEqualityTest, KeepSpellings) {
  // The values whose spellings are to be kept: "5m", and null for the boolean, the set and the
  // block.
  const Value before = Adopt(S("5m"), kNullB, kNullSet, S("n"), kNoClaims);
  struct Case {
    const char* name;
    Value now;
    std::string want;
  };
  // In the first row each difference is one of spelling, so the result repeats the earlier value:
  // "5m0s" goes back to "5m" and the block of defaults to null. In the second "6m0s" means
  // something other than "5m", so it stays exactly as the platform wrote it and is not shortened
  // to "6m".
  const Case cases[] = {
      {"the platform's spellings",
       Adopt(S("5m0s"), Value::Bool(false), Set({}), S("n"), Claims(Value::Bool(false), kNullS)),
       R"({"age":"5m","claims":<null>,"created":"t0","groups":<null>,"id":"1","name":"n","off":<null>})"},
      {"real changes stay", Adopt(S("6m0s"), Value::Bool(true), Set({S("g")}), S("m"), Claims(kNullB, S("1h"))),
       R"({"age":"6m0s","claims":{"max":"1h","renew":<null>},"created":"t0","groups":["g"],"id":"1","name":"m",)"
       R"("off":true})"},
  };
  for (const auto& c : cases) EXPECT_EQ(KeepSpellings(kSchema.attributes, c.now, before).Display(), c.want) << c.name;
}

class AdoptServerTest : public ::testing::Test {
 protected:
  // The hooks are shared by the whole process, so they are cleared before a test can run one left
  // by another.
  void SetUp() override { TheHooks() = Hooks(); }
  fw::Server server{[] { return std::make_unique<AdoptProvider>(); }, "registry.terraform.io/example/test"};
  base::Context ctx = server.NewRPCContext();
};

// After an import the state holds the platform's spellings; a configuration
// in other spellings of the same values plans no replacement and leaves the
// computed values known, its apply calls no Update, and Read keeps the
// configuration's spellings afterwards.
TEST_F(AdoptServerTest, NewSpellingsAlone) {
  const Value imported = Adopt(S("5m0s"), Value::Bool(false), Set({}), S("n"), Claims(Value::Bool(false), S("24h0s")));
  // The last argument makes the id null, because a configuration does not set a computed
  // attribute. The prior id appears in the proposed value instead.
  const Value config = Adopt(S("5m"), kNullB, kNullSet, S("n"), Claims(kNullB, S("24h")), kNullS);
  // Terraform proposes the config's values, the prior ones for computed attributes.
  const Value proposed = Adopt(S("5m"), kNullB, kNullSet, S("n"), Claims(kNullB, S("24h")));
  auto plan =
      server.PlanResourceChange(ctx, "test_adopt", DV(imported, kAdopt), DV(proposed, kAdopt), DV(config, kAdopt), "");
  EXPECT_TRUE(plan.diagnostics.empty());
  // Age, off, groups and both members of claims are spelled differently here, and each would
  // require replacement if it counted as changed.
  EXPECT_TRUE(plan.requires_replace.empty());
  const Value planned = FromDV(plan.planned_state, kAdopt);
  // The plan must take the configuration's spellings and keep "1" and "t0" known. An unknown in
  // either would mean the spellings had been taken for an update.
  EXPECT_EQ(planned.Display(), proposed.Display());

  int updates = 0;
  // Counts calls and sets no state, so the new state checked below cannot come from the resource.
  TheHooks().update = [&](UpdateResponse&, const UpdateRequest&) { ++updates; };
  auto applied =
      server.ApplyResourceChange(ctx, "test_adopt", DV(imported, kAdopt), DV(planned, kAdopt), DV(config, kAdopt), "");
  EXPECT_TRUE(applied.diagnostics.empty());
  EXPECT_EQ(updates, 0);
  const Value stored = FromDV(applied.new_state, kAdopt);
  // Although Update is not called, the configuration's spellings must reach the state; otherwise
  // the same difference would come back with the next plan.
  EXPECT_EQ(stored.Display(), proposed.Display());

  // The platform goes on answering in its own spellings, so the read has to match them against the
  // stored ones and keep the latter.
  TheHooks().read = [&](ReadResponse& r) { r.state.SetRaw(imported); };
  auto read = server.ReadResource(ctx, "test_adopt", DV(stored, kAdopt), "");
  EXPECT_EQ(FromDV(read.new_state, kAdopt).Display(), stored.Display());
}

// A real change beside new spellings still replaces and marks computed
// values; an update of a real change still calls the resource.
TEST_F(AdoptServerTest, RealChangesStill) {
  const Value prior = Adopt(S("5m0s"), Value::Bool(false), Set({}), S("n"), kNoClaims);
  struct Case {
    const char* name;
    Value proposed;
    std::vector<std::string> replace;
  };
  // Each row makes one real change and leaves the rest as spelling differences from prior. Exactly
  // one path may therefore be listed: "5m" against "5m0s" must not add "age" to the second and
  // third rows.
  const Case cases[] = {
      {"a new age", Adopt(S("6m"), kNullB, kNullSet, S("n"), kNoClaims), {"age"}},
      {"a boolean turned on", Adopt(S("5m"), Value::Bool(true), kNullSet, S("n"), kNoClaims), {"off"}},
      {"an exact attribute", Adopt(S("5m"), kNullB, kNullSet, S("m"), kNoClaims), {"name"}},
  };
  for (const auto& c : cases) {
    // The proposed value doubles as the configuration; the rows differ in attributes that a user
    // sets.
    Value config = c.proposed;
    auto plan =
        server.PlanResourceChange(ctx, "test_adopt", DV(prior, kAdopt), DV(c.proposed, kAdopt), DV(config, kAdopt), "");
    std::vector<std::string> got;
    for (const auto& p : plan.requires_replace) got.push_back(p.String());
    EXPECT_EQ(got, c.replace) << c.name;
  }
  int updates = 0;
  TheHooks().update = [&](UpdateResponse& r, const UpdateRequest& req) {
    ++updates;
    // Stores the plan as the new state, which is enough here because the planned value has no
    // unknowns.
    r.state.SetRaw(req.plan.Raw());
  };
  // The "max" of "1h" under claims is the one real change against prior, where the block is null.
  // The other differences are spellings and would not lead to a call by themselves.
  const Value planned = Adopt(S("5m"), kNullB, kNullSet, S("n"), Claims(kNullB, S("1h")));
  auto applied =
      server.ApplyResourceChange(ctx, "test_adopt", DV(prior, kAdopt), DV(planned, kAdopt), DV(planned, kAdopt), "");
  EXPECT_TRUE(applied.diagnostics.empty());
  EXPECT_EQ(updates, 1);
}

}  // namespace
}  // namespace tf::test_support
