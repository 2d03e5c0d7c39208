/*
 * Drives the provider server in process, one RPC method at a time, with values encoded as
 * Terraform would send them and replies decoded for comparison. Most tests run tables of cases
 * through plan, apply, read, import, state upgrade, validation or configuration and compare
 * display forms, diagnostic summaries and replacement paths. The test provider is steered through
 * hooks shared by the process, so tests reset them before use. The remaining tests cover
 * concurrent first calls, cancellation on stop, and the rule for attribute names.
 */
#include "tf/fw/server.h"

#include <gtest/gtest.h>

#include <thread>

#include "fake_provider.h"
#include "tf/fw/rpc_support.h"

namespace tf::test_support {
namespace {

const Value kNull = Value::Null(Type::String());
const Value kUnknown = Value::Unknown(Type::String());
Value S(const char* s) { return Value::String(s); }
Value B(bool b) { return Value::Bool(b); }

// The types come from the provider's own schemas, so values here follow a schema change. These
// constants are initialised from top to bottom; the nested types are looked up in the outer ones
// and must stay below them.
const Type kThing = ThingSchema().ObjectType();
const Type kSettings = *kThing.Attribute("settings");
const Type kBox = BoxSchema().ObjectType();
const Type kBoxInner = *kBox.Attribute("box");
// One type serves both order resources, test_order_a and test_order_b, in the tables below.
const Type kOrder = OrderSchema({}).ObjectType();

// Takes its values in a fixed order without names, so check the order when adding a case. In these
// tests id and the nested serial are computed by the provider, while enabled has a default of
// false.
Value Thing(Value id, Value name, Value enabled, Value settings) {
  return Value::Object(kThing, {{"id", id}, {"name", name}, {"enabled", enabled}, {"settings", settings}});
}
Value Settings(Value mode, Value serial) { return Value::Object(kSettings, {{"mode", mode}, {"serial", serial}}); }
// No settings object at all, which differs from an object whose two members are null.
const Value kNoSettings = Value::Null(kSettings);
const Value kNoBool = Value::Null(Type::Bool());

Value Box(Value id, Value extra, Value box) {
  return Value::Object(kBox, {{"id", id}, {"extra", extra}, {"box", box}});
}
Value Inner(Value mode, Value serial) { return Value::Object(kBoxInner, {{"mode", mode}, {"serial", serial}}); }

// Keeps the order of the paths, so comparisons with the result check the order as well as the
// content.
std::vector<std::string> PathTexts(const std::vector<Path>& paths) {
  std::vector<std::string> out;
  for (const auto& p : paths) out.push_back(p.String());
  return out;
}

class ServerTest : public ::testing::Test {
 protected:
  // Hooks live outside the fixture and would otherwise carry over from the test before.
  void SetUp() override { TheHooks() = Hooks(); }
  fw::Server server{[] { return std::make_unique<TestProvider>(); }, "registry.terraform.io/example/test"};
  // Depends on server, so it must be declared after it.
  base::Context ctx = server.NewRPCContext();
};

TEST_F(ServerTest, PlanPipeline) {
  // The state most update rows start from. With the unchanged configuration the default gives
  // false for enabled, which is what the state already holds, so nothing differs and serial stays
  // "s1".
  const Value prior = Thing(S("1"), S("n"), B(false), Settings(S("x"), S("s1")));
  // Differs from prior in enabled alone. The configuration leaves it null, so the default turns
  // the proposed true into false; that is a real change, and serial becomes unknown even though
  // the user changed nothing.
  const Value prior_enabled = Thing(S("1"), S("n"), B(true), Settings(S("x"), S("s1")));
  // Computed attributes and those left to their default are null here, as a configuration would
  // have them.
  const Value unchanged_config = Thing(kNull, S("n"), kNoBool, Settings(S("x"), kNull));
  struct Case {
    const char* name;
    std::string type;
    Type t;
    // The proposed value is what Terraform merges from the other two: the configuration's values,
    // with prior ones filled in for computed attributes that the configuration leaves null.
    Value prior, config, proposed;
    std::string planned;
    // The paths expected to force replacement, in the order the server returns them.
    std::vector<std::string> replace;
  };
  // The two order resources run the same modifiers on serial in opposite order. With state reuse
  // first, the unknown is back to "s" before the replacement check, which then sees no change.
  // With the check first, it compares an unknown with "s" and asks for replacement; the later
  // reuse restores "s" but does not withdraw the request. Reuse also needs a prior value that is
  // not null: the rows with a null id or a null box end with unknowns.
  const Case cases[] = {
      {"create",
       "test_thing",
       kThing,
       Value::Null(kThing),
       Thing(kNull, S("n"), kNoBool, Settings(S("x"), kNull)),
       Thing(kNull, S("n"), kNoBool, Settings(S("x"), kNull)),
       R"({"enabled":false,"id":<unknown>,"name":"n","settings":{"mode":"x","serial":<unknown>}})",
       {}},
      {"unchanged update keeps everything known",
       "test_thing",
       kThing,
       prior,
       unchanged_config,
       prior,
       R"({"enabled":false,"id":"1","name":"n","settings":{"mode":"x","serial":"s1"}})",
       {}},
      {"changed name marks computed and replaces",
       "test_thing",
       kThing,
       prior,
       Thing(kNull, S("m"), kNoBool, Settings(S("x"), kNull)),
       Thing(S("1"), S("m"), B(false), Settings(S("x"), S("s1"))),
       R"({"enabled":false,"id":"1","name":"m","settings":{"mode":"x","serial":<unknown>}})",
       {"name"}},
      {"default overrides prior value",
       "test_thing",
       kThing,
       prior_enabled,
       unchanged_config,
       prior_enabled,
       R"({"enabled":false,"id":"1","name":"n","settings":{"mode":"x","serial":<unknown>}})",
       {}},
      {"removing the nested object",
       "test_thing",
       kThing,
       prior,
       Thing(kNull, S("n"), kNoBool, kNoSettings),
       Thing(S("1"), S("n"), B(false), kNoSettings),
       R"({"enabled":false,"id":"1","name":"n","settings":<null>})",
       {}},
      {"unknown config value requires replace",
       "test_thing",
       kThing,
       prior,
       Thing(kNull, kUnknown, kNoBool, Settings(S("x"), kNull)),
       Thing(S("1"), kUnknown, B(false), Settings(S("x"), S("s1"))),
       R"({"enabled":false,"id":"1","name":<unknown>,"settings":{"mode":"x","serial":<unknown>}})",
       {"name"}},
      {"destroy", "test_thing", kThing, prior, Value::Null(kThing), Value::Null(kThing), "<null>", {}},
      {"computed nested parent becomes wholly unknown",
       "test_box",
       kBox,
       Box(S("1"), S("a"), Inner(S("m"), S("s1"))),
       Box(kNull, S("b"), Value::Null(kBoxInner)),
       Box(S("1"), S("b"), Value::Null(kBoxInner)),
       R"({"box":<unknown>,"extra":"b","id":"1"})",
       {}},
      {"state for unknown under a new nested object stays unknown",
       "test_box",
       kBox,
       Box(S("1"), S("a"), Value::Null(kBoxInner)),
       Box(kNull, S("a"), Inner(S("y"), kNull)),
       Box(S("1"), S("a"), Inner(S("y"), kNull)),
       R"({"box":{"mode":"y","serial":<unknown>},"extra":"a","id":"1"})",
       {}},
      {"use state then requires replace",
       "test_order_a",
       kOrder,
       Value::Object(kOrder, {{"name", S("a")}, {"serial", S("s")}}),
       Value::Object(kOrder, {{"name", S("b")}}),
       Value::Object(kOrder, {{"name", S("b")}, {"serial", S("s")}}),
       R"({"name":"b","serial":"s"})",
       {}},
      {"requires replace then use state",
       "test_order_b",
       kOrder,
       Value::Object(kOrder, {{"name", S("a")}, {"serial", S("s")}}),
       Value::Object(kOrder, {{"name", S("b")}}),
       Value::Object(kOrder, {{"name", S("b")}, {"serial", S("s")}}),
       R"({"name":"b","serial":"s"})",
       {"serial"}},
      {"state for unknown with a null prior value stays unknown (after an import)",
       "test_box",
       kBox,
       Box(kNull, S("a"), Value::Null(kBoxInner)),
       Box(kNull, S("b"), Value::Null(kBoxInner)),
       Box(kNull, S("b"), Value::Null(kBoxInner)),
       R"({"box":<unknown>,"extra":"b","id":<unknown>})",
       {}},
      {"no requires replace on create",
       "test_order_b",
       kOrder,
       Value::Null(kOrder),
       Value::Object(kOrder, {{"name", S("b")}}),
       Value::Object(kOrder, {{"name", S("b")}}),
       R"({"name":"b","serial":<unknown>})",
       {}},
  };
  for (const auto& c : cases) {
    auto r = server.PlanResourceChange(ctx, c.type, DV(c.prior, c.t), DV(c.proposed, c.t), DV(c.config, c.t), "p");
    // The message reads the first diagnostic, which exists whenever it is needed, since it is
    // evaluated only when the assertion fails.
    ASSERT_TRUE(r.diagnostics.empty()) << c.name << ": " << r.diagnostics[0].summary << " " << r.diagnostics[0].detail;
    EXPECT_EQ(FromDV(r.planned_state, c.t).Display(), c.planned) << c.name;
    EXPECT_EQ(PathTexts(r.requires_replace), c.replace) << c.name;
    // Private data has to come through planning untouched, on a destroy as well.
    EXPECT_EQ(r.planned_private, "p") << c.name;
  }
}

TEST_F(ServerTest, PlanModifyPlanPathsAndDestroyGuard) {
  TheHooks().modify_plan = [](ModifyPlanResponse& resp, const ModifyPlanRequest&) {
    // Given out of order and with a duplicate on purpose: the reply is expected sorted and with
    // "name" once, although the schema asks for replacement on the changed name too.
    resp.requires_replace = {Path::Root("settings").AtName("mode"), Path::Root("name"), Path::Root("name")};
  };
  const Value prior = Thing(S("1"), S("n"), B(false), Settings(S("x"), S("s1")));
  const Value config = Thing(kNull, S("m"), kNoBool, Settings(S("x"), kNull));
  auto r = server.PlanResourceChange(ctx, "test_thing", DV(prior, kThing), DV(config, kThing), DV(config, kThing), "");
  EXPECT_TRUE(r.diagnostics.empty());
  EXPECT_EQ(PathTexts(r.requires_replace), (std::vector<std::string>{"name", "settings.mode"}));

  // ModifyPlan runs on destroy too, and must not resurrect the object.
  TheHooks().modify_plan_calls = 0;
  // Puts the old object back into a plan that should end in null, which the server must refuse
  // with a diagnostic.
  TheHooks().modify_plan = [&](ModifyPlanResponse& resp, const ModifyPlanRequest&) { resp.plan.SetRaw(prior); };
  // The empty values for the proposed state and the configuration stand for null, which makes this
  // a destroy.
  auto d = server.PlanResourceChange(ctx, "test_thing", DV(prior, kThing), {}, {}, "");
  EXPECT_EQ(TheHooks().modify_plan_calls, 1);
  ASSERT_EQ(d.diagnostics.size(), 1u);
  EXPECT_EQ(d.diagnostics[0].summary, "Unexpected Planned Resource State on Destroy");
}

TEST_F(ServerTest, ApplyOutcomes) {
  // The id is unknown because it does not exist before the create call.
  const Value planned_create = Thing(kUnknown, S("n"), B(false), kNoSettings);
  const Value created = Thing(S("1"), S("n"), B(false), kNoSettings);
  const Value prior = Thing(S("1"), S("n"), B(false), Settings(S("x"), S("s1")));
  const Value planned_update = Thing(S("1"), S("n"), B(true), Settings(S("x"), S("s1")));
  // Like planned_update but with an unknown serial, so it cannot be stored as it is. The resource
  // has to supply the value.
  const Value planned_unknown = Thing(S("1"), S("n"), B(true), Settings(S("x"), kUnknown));
  // Carries "s2", which appears in no plan, so finding it in the result proves that the resource's
  // own state was stored.
  const Value written = Thing(S("1"), S("n"), B(true), Settings(S("x"), S("s2")));
  auto set_state = [](State& s, const Value& v) { s.SetRaw(v); };
  auto fail = [](Diagnostics& d) { d.AddError("boom", "failed"); };
  // The part of the message common to both cases where create sets nothing. A resource that can be
  // imported gets one more sentence that suggests the import.
  const std::string missing_create_detail =
      "The Terraform Provider unexpectedly returned no resource state after having no errors in the resource "
      "creation. This is always an issue in the Terraform Provider and should be reported to the provider "
      "developers.\n\nThe resource may have been successfully created, but Terraform is not tracking it. Applying "
      "the configuration again with no other action may result in duplicate resource errors.";
  struct Case {
    const char* name;
    std::string type;
    Type t;
    Value prior, planned;
    // Assigned to the shared hooks before the call. Several of these lambdas hold references to
    // locals of this test, so they may only run while its body is still active.
    Hooks hooks;
    std::string new_state;
    std::vector<std::string> summaries;
    std::string first_detail;  // checked when not empty
  };
  // No hook is set, so the resource's methods leave the response as the server prepared it.
  Hooks nothing;
  Hooks create_sets;
  create_sets.create = [&](CreateResponse& r, const CreateRequest&) { set_state(r.state, created); };
  Hooks create_fails;
  create_fails.create = [&](CreateResponse& r, const CreateRequest&) { fail(r.diagnostics); };
  Hooks create_leaves_unknown;
  // Stores the plan unchanged, including its unknown id. The expected state has null in that place
  // together with an error, as a state may not hold unknowns.
  create_leaves_unknown.create = [&](CreateResponse& r, const CreateRequest& req) {
    set_state(r.state, req.plan.Raw());
  };
  Hooks update_fails;
  update_fails.update = [&](UpdateResponse& r, const UpdateRequest&) { fail(r.diagnostics); };
  Hooks update_sets;
  update_sets.update = [&](UpdateResponse& r, const UpdateRequest&) { set_state(r.state, written); };
  Hooks delete_fails;
  delete_fails.remove = [&](DeleteResponse& r) { fail(r.diagnostics); };
  const Value order_prior = Value::Object(kOrder, {{"name", S("a")}});
  // What the response starts out with decides the outcome when the resource sets nothing. A create
  // starts from null, so silence is an error. An update ends with the plan if that is fully known,
  // and otherwise with the prior state and an error. Failed updates and deletes keep the prior
  // state, so Terraform goes on tracking the object, and a silent delete counts as success.
  const Case cases[] = {
      {"create that sets nothing (importable)",
       "test_thing",
       kThing,
       Value::Null(kThing),
       planned_create,
       nothing,
       "<null>",
       {"Missing Resource State After Create"},
       missing_create_detail + " Import the resource if the resource was actually created and Terraform should be "
                               "tracking it."},
      {"create that sets nothing (not importable)",
       "test_order_a",
       kOrder,
       Value::Null(kOrder),
       order_prior,
       nothing,
       "<null>",
       {"Missing Resource State After Create"},
       missing_create_detail},
      {"create that fails",
       "test_thing",
       kThing,
       Value::Null(kThing),
       planned_create,
       create_fails,
       "<null>",
       {"boom"},
       ""},
      {"create that sets state",
       "test_thing",
       kThing,
       Value::Null(kThing),
       planned_create,
       create_sets,
       created.Display(),
       {},
       ""},
      {"create that leaves unknowns",
       "test_thing",
       kThing,
       Value::Null(kThing),
       planned_create,
       create_leaves_unknown,
       R"({"enabled":false,"id":<null>,"name":"n","settings":<null>})",
       {"Unknown Value After apply"},
       ""},
      {"update that sets nothing records the plan",
       "test_thing",
       kThing,
       prior,
       planned_update,
       nothing,
       planned_update.Display(),
       {},
       ""},
      {"update that fails keeps the prior state",
       "test_thing",
       kThing,
       prior,
       planned_update,
       update_fails,
       prior.Display(),
       {"boom"},
       ""},
      {"update that sets nothing with unknowns planned",
       "test_thing",
       kThing,
       prior,
       planned_unknown,
       nothing,
       prior.Display(),
       {"Unknown Value After update"},
       ""},
      {"update that sets state", "test_thing", kThing, prior, planned_unknown, update_sets, written.Display(), {}, ""},
      {"delete", "test_thing", kThing, prior, Value::Null(kThing), nothing, "<null>", {}, ""},
      {"delete that fails keeps the state",
       "test_thing",
       kThing,
       prior,
       Value::Null(kThing),
       delete_fails,
       prior.Display(),
       {"boom"},
       ""},
  };
  for (const auto& c : cases) {
    TheHooks() = c.hooks;
    // The planned value is also passed as the configuration, which keeps the table to one value
    // per row.
    auto r = server.ApplyResourceChange(ctx, c.type, DV(c.prior, c.t), DV(c.planned, c.t), DV(c.planned, c.t), "priv");
    std::vector<std::string> summaries;
    for (const auto& d : r.diagnostics) summaries.push_back(d.summary);
    EXPECT_EQ(summaries, c.summaries) << c.name;
    // The comparison of summaries above does not stop the test, so the list may be empty here even
    // if a detail is expected.
    if (!c.first_detail.empty() && !r.diagnostics.empty()) {
      EXPECT_EQ(r.diagnostics[0].detail, c.first_detail) << c.name;
    }
    EXPECT_EQ(FromDV(r.new_state, c.t).Display(), c.new_state) << c.name;
  }
}

TEST_F(ServerTest, ReadAndImport) {
  const Value cur = Thing(S("1"), S("n"), B(false), kNoSettings);
  // The private data holds nothing but the mark that an import leaves behind. The server must
  // consume it, and the reply then has empty private data instead of an empty JSON object.
  auto same = server.ReadResource(ctx, "test_thing", DV(cur, kThing), R"({".import_before_read":"dHJ1ZQ=="})");
  EXPECT_TRUE(same.diagnostics.empty());
  EXPECT_TRUE(FromDV(same.new_state, kThing).Equal(cur));
  EXPECT_EQ(same.private_data, "");
  auto keep =
      server.ReadResource(ctx, "test_thing", DV(cur, kThing), R"({"k":"dg==",".import_before_read":"dHJ1ZQ=="})");
  // Another key beside the mark is kept with its value unchanged.
  EXPECT_EQ(keep.private_data, R"({"k":"dg=="})");

  TheHooks().read = [](ReadResponse& r) { r.state.RemoveResource(Context::Background()); };
  auto gone = server.ReadResource(ctx, "test_thing", DV(cur, kThing), "");
  EXPECT_TRUE(gone.diagnostics.empty());
  // 0xc0 is nil in MessagePack: a resource that has gone is reported as an encoded null, not as a
  // reply without a value.
  EXPECT_EQ(gone.new_state.msgpack, std::string("\xc0"));

  // A read needs a current state to start from, so an empty one is an error and not a resource
  // that has gone.
  auto missing = server.ReadResource(ctx, "test_thing", {}, "");
  ASSERT_EQ(missing.diagnostics.size(), 1u);
  EXPECT_EQ(missing.diagnostics[0].summary, "Unexpected Read Request");

  auto imported = server.ImportResourceState(ctx, "test_thing", "cert-9");
  ASSERT_TRUE(imported.diagnostics.empty());
  ASSERT_EQ(imported.imported.size(), 1u);
  EXPECT_EQ(imported.imported[0].type_name, "test_thing");
  // The counterpart of the first reads in this test: import sets the mark, and the read that
  // follows removes it.
  EXPECT_EQ(imported.imported[0].private_data, R"({".import_before_read":"dHJ1ZQ=="})");
  // Import fills in the id alone and leaves the rest null for the next read to supply.
  EXPECT_EQ(FromDV(imported.imported[0].state, kThing).Display(),
            R"({"enabled":<null>,"id":"cert-9","name":<null>,"settings":<null>})");

  // An import method that sets no state has to be reported; otherwise the import would look
  // successful with nothing to track.
  TheHooks().import = [](ImportStateResponse&, const ImportStateRequest&) {};
  auto none = server.ImportResourceState(ctx, "test_thing", "cert-9");
  ASSERT_EQ(none.diagnostics.size(), 1u);
  EXPECT_EQ(none.diagnostics[0].summary, "Missing Resource Import State");
  EXPECT_TRUE(none.imported.empty());
  // With the same hook that does nothing, an empty id is expected to pass without a diagnostic.
  EXPECT_EQ(server.ImportResourceState(ctx, "test_thing", "").diagnostics.size(), 0u);

  // The same resource that gets the shorter message in the apply table, because it cannot be
  // imported.
  auto unsupported = server.ImportResourceState(ctx, "test_order_a", "x");
  ASSERT_EQ(unsupported.diagnostics.size(), 1u);
  EXPECT_EQ(unsupported.diagnostics[0].summary, "Resource Import Not Implemented");
}

TEST_F(ServerTest, UpgradeResourceState) {
  struct Case {
    const char* name;
    // The saved state in two possible forms: JSON text first, then the old flat map of strings.
    fw::RawState raw;
    int64_t version;
    std::string state;  // empty: no state expected
    std::string error;  // summary, or empty
  };
  const std::string bad = "Unable to Read Previously Saved State for UpgradeResourceState";
  // The version matches the schema in the first rows, so the state is only fitted to the current
  // type. Keys that the type lacks are dropped at both levels and absent ones become null. Scalars
  // are converted: the number 7 turns into "7" for id and the string "1" into true for enabled. No
  // saved data gives neither a state nor an error.
  const Case cases[] = {
      {"extra and missing keys",
       {R"({"id":"1","name":"n","gone":true,"settings":{"mode":"m","old":1}})", {}},
       0,
       R"({"enabled":<null>,"id":"1","name":"n","settings":{"mode":"m","serial":<null>}})",
       ""},
      {"scalar coercions",
       {R"({"id":7,"enabled":"1"})", {}},
       0,
       R"({"enabled":true,"id":"7","name":<null>,"settings":<null>})",
       ""},
      {"nothing saved", {"", {}}, 0, "", ""},
      {"flatmap only", {"", {{"id", "1"}}}, 0, "", bad},
      {"invalid json", {"{", {}}, 0, "", bad},
      {"other version", {"{}", {}}, 1, "", "Unable to Upgrade Resource State"},
  };
  for (const auto& c : cases) {
    auto r = server.UpgradeResourceState(ctx, "test_thing", c.version, c.raw);
    if (c.error.empty()) {
      EXPECT_TRUE(r.diagnostics.empty()) << c.name;
    } else {
      ASSERT_EQ(r.diagnostics.size(), 1u) << c.name;
      EXPECT_EQ(r.diagnostics[0].summary, c.error) << c.name;
    }
    if (c.state.empty())
      EXPECT_TRUE(r.upgraded_state.empty()) << c.name;
    else
      EXPECT_EQ(FromDV(r.upgraded_state, kThing).Display(), c.state) << c.name;
  }
  // Repeats the flat map row to check the detail, since the table compares summaries only.
  auto flat = server.UpgradeResourceState(ctx, "test_thing", 0, {"", {{"id", "1"}}});
  EXPECT_NE(flat.diagnostics[0].detail.find("flatmap states cannot be unmarshaled"), std::string::npos);
}

TEST_F(ServerTest, ValidateResourceConfig) {
  struct Case {
    const char* name;
    Value config;
    std::vector<std::string> summaries;
  };
  // An unknown value satisfies a required attribute, because it will be known later, but it counts
  // as set for a read-only one. The checks also reach into nested objects, as the serial under
  // settings shows.
  const Case cases[] = {
      {"valid", Thing(kNull, S("n"), kNoBool, kNoSettings), {}},
      {"unknown required is fine", Thing(kNull, kUnknown, kNoBool, kNoSettings), {}},
      {"required null", Thing(kNull, kNull, kNoBool, kNoSettings), {"Missing Configuration for Required Attribute"}},
      {"read-only set", Thing(S("x"), S("n"), kNoBool, kNoSettings), {"Invalid Configuration for Read-Only Attribute"}},
      {"read-only unknown",
       Thing(kUnknown, S("n"), kNoBool, kNoSettings),
       {"Invalid Configuration for Read-Only Attribute"}},
      {"nested read-only set",
       Thing(kNull, S("n"), kNoBool, Settings(kNull, S("s"))),
       {"Invalid Configuration for Read-Only Attribute"}},
  };
  for (const auto& c : cases) {
    auto d = server.ValidateResourceConfig(ctx, "test_thing", DV(c.config, kThing));
    std::vector<std::string> summaries;
    for (const auto& x : d) summaries.push_back(x.summary);
    EXPECT_EQ(summaries, c.summaries) << c.name;
  }
  auto d = server.ValidateResourceConfig(ctx, "test_thing", DV(Thing(kNull, kNull, kNoBool, kNoSettings), kThing));
  // The expected start of the message is exactly 53 characters long, so a change of wording needs
  // a new length as well.
  EXPECT_EQ(d[0].detail.substr(0, 53), "Must set a configuration value for the name attribute");
  // Checked before use because a diagnostic need not carry a path.
  ASSERT_TRUE(d[0].path.has_value());
  EXPECT_EQ(d[0].path->String(), "name");
  // The validate walk runs before the provider is configured.
  ASSERT_FALSE(TheHooks().configured_with.empty());
  // The resource was configured, but with an empty value, so its Configure method must cope with
  // having no client yet.
  EXPECT_FALSE(TheHooks().configured_with.back().has_value());
}

TEST_F(ServerTest, ConfigureProviderAndDataSource) {
  Type pt = Type::Object({{"endpoint", Type::String()}, {"token", Type::String()}});
  // Sets data for resources and reports an error in the same response, to find out whether the
  // data is kept. Nothing is set for data sources.
  TheHooks().configure_provider = [](ProviderConfigureResponse& r) {
    r.resource_data = std::string("client");
    r.diagnostics.AddError("partly", "configured");
  };
  auto v = server.ValidateProviderConfig(ctx, DV(Value::Null(pt), pt));
  EXPECT_TRUE(v.empty());
  // A provider block that is null as a whole passes, while a block without its required attribute
  // does not. An empty block and an absent one are therefore different inputs.
  auto all_null = server.ValidateProviderConfig(ctx, DV(Value::Object(pt, {}), pt));
  ASSERT_EQ(all_null.size(), 1u);
  EXPECT_EQ(all_null[0].summary, "Missing Configuration for Required Attribute");

  auto c = server.ConfigureProvider(ctx, "1.11.4", DV(Value::Object(pt, {{"token", S("t")}}), pt));
  ASSERT_EQ(c.diagnostics.size(), 1u);  // stored anyway
  // Drops what earlier calls recorded, so that index 0 below belongs to the next call.
  TheHooks().configured_with.clear();
  server.ValidateResourceConfig(ctx, "test_thing", DV(Thing(kNull, S("n"), kNoBool, kNoSettings), kThing));
  ASSERT_EQ(TheHooks().configured_with.size(), 1u);
  // any_cast throws if the type differs, so this checks both the stored type and its value.
  EXPECT_EQ(std::any_cast<std::string>(TheHooks().configured_with[0]), "client");

  Type lt = Type::Object({{"name", Type::String()}, {"value", Type::String()}});
  TheHooks().configured_with.clear();
  auto echo = server.ReadDataSource(ctx, "test_lookup", DV(Value::Object(lt, {{"name", S("a")}}), lt));
  EXPECT_TRUE(echo.diagnostics.empty());
  // With no read hook set, the reply repeats the configuration, and a value that was not given
  // comes back as null.
  EXPECT_EQ(FromDV(echo.state, lt).Display(), R"({"name":"a","value":<null>})");
  ASSERT_EQ(TheHooks().configured_with.size(), 1u);
  EXPECT_FALSE(TheHooks().configured_with[0].has_value());  // data source data was not set

  TheHooks().read_data = [](tf::ReadDataSourceResponse& r) {
    // Writes an unknown into the result, which a finished read may not contain.
    r.diagnostics.Append(r.state.SetAttribute(Context::Background(), Path::Root("value"), kUnknown));
  };
  auto unknown = server.ReadDataSource(ctx, "test_lookup", DV(Value::Object(lt, {{"name", S("a")}}), lt));
  ASSERT_EQ(unknown.diagnostics.size(), 1u);
  EXPECT_EQ(unknown.diagnostics[0].summary, "Unknown Value After read");
}

TEST_F(ServerTest, SchemaAndMetadata) {
  auto s = server.GetProviderSchema(ctx);
  EXPECT_TRUE(s.diagnostics.empty());
  EXPECT_EQ(s.provider.attributes.size(), 2u);
  // The four resources are listed by name in the metadata check below; both must change when the
  // test provider gains one.
  EXPECT_EQ(s.resources.size(), 4u);
  EXPECT_EQ(s.resources.count("test_thing"), 1u);
  EXPECT_EQ(s.data_sources.count("test_lookup"), 1u);
  EXPECT_TRUE(s.capabilities.plan_destroy);
  EXPECT_TRUE(s.capabilities.get_provider_schema_optional);
  // This capability is expected to be off, so Terraform is not told that it may move state between
  // resource types.
  EXPECT_FALSE(s.capabilities.move_resource_state);
  auto m = server.GetMetadata(ctx);
  // The names carry the provider's prefix and come back in alphabetical order.
  EXPECT_EQ(m.resources, (std::vector<std::string>{"test_box", "test_order_a", "test_order_b", "test_thing"}));
  EXPECT_EQ(m.data_sources, std::vector<std::string>{"test_lookup"});
}

TEST(ServerSchemaTest, BadResourceSchemaSuppressesDataSources) {
  TheHooks() = Hooks();
  // Must be set before the schema is requested, since it makes the provider offer a resource with
  // a reserved attribute name.
  TheHooks().bad_resource_schema = true;
  fw::Server server([] { return std::make_unique<TestProvider>(); }, "registry.terraform.io/example/test");
  auto s = server.GetProviderSchema(server.NewRPCContext());
  ASSERT_EQ(s.diagnostics.size(), 1u);
  EXPECT_EQ(s.diagnostics[0].summary, "Reserved Root Attribute/Block Name");
  EXPECT_EQ(s.resources.count("test_bad"), 0u);
  // A faulty resource schema ends the listing early: the data sources stay out although nothing is
  // wrong with them.
  EXPECT_TRUE(s.data_sources.empty());
  TheHooks() = Hooks();
}

TEST_F(ServerTest, FailuresBecomeDiagnostics) {
  // The type name is looked up before any value is decoded, so the empty values cause no second
  // diagnostic.
  auto unknown_type = server.PlanResourceChange(ctx, "test_nope", {}, {}, {}, "");
  ASSERT_EQ(unknown_type.diagnostics.size(), 1u);
  EXPECT_EQ(unknown_type.diagnostics[0].summary, "Resource Type Not Found");
  EXPECT_EQ(unknown_type.diagnostics[0].detail, R"(No resource type named "test_nope" was found in the provider.)");
  EXPECT_EQ(server.ReadDataSource(ctx, "test_nope", {}).diagnostics[0].summary, "Data Source Type Not Found");

  // The broken bytes are in the prior state, and the summary must say which of the inputs could
  // not be read.
  auto garbage = server.PlanResourceChange(ctx, "test_thing", {"\x81\xa1z", ""}, {}, {}, "");
  ASSERT_EQ(garbage.diagnostics.size(), 1u);
  EXPECT_EQ(garbage.diagnostics[0].summary, "Unable to Convert Prior State");

  // An exception from a resource must come back as a diagnostic that includes its text, not escape
  // from the server call.
  TheHooks().read = [](ReadResponse&) { throw std::runtime_error("kaput"); };
  auto thrown = server.ReadResource(ctx, "test_thing", DV(Thing(S("1"), S("n"), B(false), kNoSettings), kThing), "");
  ASSERT_EQ(thrown.diagnostics.size(), 1u);
  EXPECT_NE(thrown.diagnostics[0].detail.find("kaput"), std::string::npos);

  // A resource that writes a value of the wrong type is caught here, not in Terraform.
  TheHooks().create = [](CreateResponse& r, const CreateRequest&) {
    r.state.SetRaw(Value::Object(kThing, {{"id", Value::Bool(true)}}));
  };
  // An empty prior state makes this a create, so the hook above is the one that runs.
  auto wrong = server.ApplyResourceChange(ctx, "test_thing", {},
                                          DV(Thing(kUnknown, S("n"), B(false), kNoSettings), kThing), {}, "");
  ASSERT_EQ(wrong.diagnostics.size(), 1u);
  EXPECT_EQ(wrong.diagnostics[0].summary, "Invalid Result Value");
}

TEST(ServerConcurrencyTest, ConcurrentFirstCallsShareOneProvider) {
  // Terraform's first RPCs may arrive at once; the lazy set-up must not race.
  TheHooks() = Hooks();
  // The server gets no call before the threads start, so its first set-up falls into the
  // concurrent part.
  fw::Server server([] { return std::make_unique<TestProvider>(); }, "registry.terraform.io/example/test");
  const Value config = Thing(kNull, S("n"), kNoBool, kNoSettings);
  // One slot per thread, allocated in advance: no two threads write to the same element and the
  // vector does not grow, so no lock is needed.
  std::vector<std::string> planned(8);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < planned.size(); i++)
    threads.emplace_back([&, i] {
      // The first round is where set-up can collide, and the later ones overlap with threads that
      // start late. A slot keeps the result of its last round, which is a summary if that plan
      // failed.
      for (int k = 0; k < 20; k++) {
        auto r = server.PlanResourceChange(server.NewRPCContext(), "test_thing", {}, DV(config, kThing),
                                           DV(config, kThing), "");
        planned[i] = r.diagnostics.empty() ? FromDV(r.planned_state, kThing).Display() : r.diagnostics[0].summary;
      }
    });
  // All threads must have ended before their slots are read and before the server they refer to is
  // destroyed.
  for (auto& t : threads) t.join();
  for (const auto& p : planned) EXPECT_EQ(p, R"({"enabled":false,"id":<unknown>,"name":"n","settings":<null>})");
}

TEST_F(ServerTest, StopProviderCancelsContexts) {
  base::Context before = server.NewRPCContext();
  EXPECT_FALSE(before.Cancelled());
  Type pt = Type::Object({{"endpoint", Type::String()}, {"token", Type::String()}});
  // Configuring the provider is what hands it its lifetime context, which the hooks record for the
  // checks below.
  server.ConfigureProvider(ctx, "1.11.4", DV(Value::Object(pt, {{"token", S("t")}}), pt));
  ASSERT_TRUE(TheHooks().provider_lifetime.has_value());
  EXPECT_FALSE(TheHooks().provider_lifetime->Cancelled());
  server.StopProvider();
  EXPECT_TRUE(before.Cancelled());
  // The provider's own context ends along with those of the calls, so work it started under that
  // context is told to stop too.
  EXPECT_TRUE(TheHooks().provider_lifetime->Cancelled());
  // Only what was in flight is stopped: a debug-mode process goes on to
  // serve the next Terraform run.
  EXPECT_FALSE(server.NewRPCContext().Cancelled());
  // A second stop must be harmless to contexts that are already cancelled and must not revive
  // them.
  server.StopProvider();
  EXPECT_TRUE(before.Cancelled());
}

// Terraform takes attribute names of lowercase letters, digits and
// underscores that do not start with a digit.
TEST(SchemaCheckTest, AttributeNames) {
  // Besides the empty name and the leading digit, the rejected names try an uppercase letter, a
  // hyphen, a dot, a space and bytes outside ASCII. A leading underscore is accepted.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"a", true},   {"_x", true},   {"a1_b2", true}, {"", false},    {"1a", false},
      {"Ab", false}, {"a-b", false}, {"a.b", false},  {"a b", false}, {"caf\xc3\xa9", false},
  };
  for (const auto& [name, ok] : cases) {
    Diagnostics d;
    fw::ValidateAttributes({StringAttribute(name).Optional()}, Path(), fw::SchemaKind::kResource, d);
    // An ASSERT, because a rejected name goes on to read the first diagnostic.
    ASSERT_EQ(d.size(), ok ? 0u : 1u) << name;
    if (!ok) {
      EXPECT_EQ(d[0].summary, "Invalid Attribute/Block Name") << name;
    }
  }
}

}  // namespace
}  // namespace tf::test_support
