// Write-only attributes: kept out of plan and state whatever the resource
// returns, refused where Terraform cannot take them, and defined only where
// Terraform allows them.
#include <gtest/gtest.h>

#include <algorithm>

#include "fake_provider.h"
#include "tf/fw/plan.h"
#include "tf/fw/rpc_support.h"
#include "tf/fw/server.h"

namespace tf::test_support {
namespace {

// password is write-only at the root, auth.token inside a nested object.
Schema VaultSchema() {
  // Secrets at two depths make the checks cover nested objects as well as the top level.
  // password_version is an ordinary attribute and stays in plan and state, unlike the secrets
  // beside it.
  Schema s;
  s.attributes = {
      StringAttribute("id").Computed().UseStateForUnknown(),
      StringAttribute("name").Required(),
      StringAttribute("password").Optional().Sensitive().WriteOnly(),
      Int64Attribute("password_version").Optional(),
      SingleNestedAttribute(
          "auth", {StringAttribute("user").Optional(), StringAttribute("token").Optional().Sensitive().WriteOnly()})
          .Optional(),
  };
  return s;
}

class VaultProvider : public TestProvider {
 public:
  std::vector<ResourceFactory> Resources() override {
    return {[] { return std::make_unique<ImportableResource>("vault", VaultSchema()); }};
  }
};

// These globals initialize in the order written: kAuth dereferences a lookup in kVault, so it must
// come after it, and Vault and Auth need both before they can build values.
const Type kVault = VaultSchema().ObjectType();
const Type kAuth = *kVault.Attribute("auth");
const Value kNullS = Value::Null(Type::String());
const Value kNullN = Value::Null(Type::Number());
Value S(const char* s) { return Value::String(s); }

Value Vault(Value id, Value password, Value version, Value auth) {
  return Value::Object(kVault, {{"id", std::move(id)},
                                {"name", S("v")},
                                {"password", std::move(password)},
                                {"password_version", std::move(version)},
                                {"auth", std::move(auth)}});
}
Value Auth(Value user, Value token) { return Value::Object(kAuth, {{"user", std::move(user)}, {"token", token}}); }

class WriteOnlyTest : public ::testing::Test {
 protected:
  // The hooks are global and outlive a test, and the lambdas stored in them capture test locals by
  // reference. Clearing them here keeps one test's hook from running in the next with dangling
  // references.
  void SetUp() override { TheHooks() = Hooks(); }
  // server must be declared before ctx, because members initialize in declaration order and ctx is
  // obtained from it.
  fw::Server server{[] { return std::make_unique<VaultProvider>(); }, "registry.terraform.io/example/test"};
  base::Context ctx = server.NewRPCContext();
};

TEST_F(WriteOnlyTest, PlanHoldsNoWriteOnlyValue) {
  const Value config = Vault(kNullS, S("p1"), Value::Int64(1), Auth(S("u"), S("t1")));
  const Value prior = Vault(S("1"), kNullS, Value::Int64(1), Auth(S("u"), kNullS));
  // Plays a provider that writes both secrets into the plan itself; neither "leak" may survive in
  // the planned state.
  auto sets_secret = [&](ModifyPlanResponse& r, const ModifyPlanRequest&) {
    r.plan.SetRaw(Vault(Value::Unknown(Type::String()), S("leak"), Value::Int64(1), Auth(S("u"), S("leak"))));
  };
  struct Case {
    const char* name;
    Value prior;
    std::function<void(ModifyPlanResponse&, const ModifyPlanRequest&)> modify;
    std::string planned;
  };
  const Case cases[] = {
      {"create", Value::Null(kVault), nullptr,
       R"({"auth":{"token":<null>,"user":"u"},"id":<unknown>,"name":"v","password":<null>,"password_version":1})"},
      // The secret alone differs from the state: nothing to change.
      {"update with only the secret in config", prior, nullptr,
       R"({"auth":{"token":<null>,"user":"u"},"id":"1","name":"v","password":<null>,"password_version":1})"},
      {"ModifyPlan that sets them", Value::Null(kVault), sets_secret,
       R"({"auth":{"token":<null>,"user":"u"},"id":<unknown>,"name":"v","password":<null>,"password_version":1})"},
  };
  for (const auto& c : cases) {
    // Rows with nullptr also clear the hook left by the row before.
    TheHooks().modify_plan = c.modify;
    // Terraform proposes the config's values for the non-computed attributes.
    Value proposed = c.prior.IsNull() ? config : Vault(S("1"), S("p1"), Value::Int64(1), Auth(S("u"), S("t1")));
    // On create the proposed state is the config itself, where id is null, yet the plan must show
    // <unknown>; on update the id "1" is carried through. Display text is compared because it
    // tells null from unknown.
    auto r =
        server.PlanResourceChange(ctx, "test_vault", DV(c.prior, kVault), DV(proposed, kVault), DV(config, kVault), "");
    EXPECT_TRUE(r.diagnostics.empty()) << c.name;
    EXPECT_EQ(FromDV(r.planned_state, kVault).Display(), c.planned) << c.name;
  }
}

TEST_F(WriteOnlyTest, ResultsHoldNoWriteOnlyValue) {
  const Value config = Vault(kNullS, S("p1"), Value::Int64(1), Auth(S("u"), S("t1")));
  const Value planned = Vault(Value::Unknown(Type::String()), kNullS, Value::Int64(1), Auth(S("u"), kNullS));
  // The create, update, read and import hooks below all return this value, so each call must null
  // both secrets on its way out to match clean.
  const Value leaky = Vault(S("1"), S("p1"), Value::Int64(1), Auth(S("u"), S("t1")));
  const std::string clean =
      R"({"auth":{"token":<null>,"user":"u"},"id":"1","name":"v","password":<null>,"password_version":1})";

  // Create reads the secrets from the configuration and echoes them back.
  std::string seen;
  // The plan holds null for the token, so the hook can only learn it from req.config. seen ends as
  // "t1", which shows that nulling applies to the results and not to the config handed to the
  // provider.
  TheHooks().create = [&](CreateResponse& r, const CreateRequest& req) {
    Value v;
    req.config.GetAttributeValue(Context::Background(), Path::Root("auth").AtName("token"), &v);
    seen = v.AsString();
    r.state.SetRaw(leaky);
  };
  auto created = server.ApplyResourceChange(ctx, "test_vault", {}, DV(planned, kVault), DV(config, kVault), "");
  EXPECT_TRUE(created.diagnostics.empty());
  EXPECT_EQ(seen, "t1");
  EXPECT_EQ(FromDV(created.new_state, kVault).Display(), clean);

  // The later steps start from this result, so a failed create spoils them too.
  const Value prior = FromDV(created.new_state, kVault);
  TheHooks().update = [&](UpdateResponse& r, const UpdateRequest&) { r.state.SetRaw(leaky); };
  auto updated =
      server.ApplyResourceChange(ctx, "test_vault", DV(prior, kVault), DV(prior, kVault), DV(config, kVault), "");
  EXPECT_EQ(FromDV(updated.new_state, kVault).Display(), clean);

  TheHooks().read = [&](ReadResponse& r) { r.state.SetRaw(leaky); };
  auto read = server.ReadResource(ctx, "test_vault", DV(prior, kVault), "");
  EXPECT_EQ(FromDV(read.new_state, kVault).Display(), clean);

  TheHooks().import = [&](ImportStateResponse& r, const ImportStateRequest&) { r.state.SetRaw(leaky); };
  auto imported = server.ImportResourceState(ctx, "test_vault", "1");
  ASSERT_EQ(imported.imported.size(), 1u);
  EXPECT_EQ(FromDV(imported.imported[0].state, kVault).Display(), clean);

  // A state saved while the attribute was still stored.
  auto upgraded = server.UpgradeResourceState(
      ctx, "test_vault", 0,
      {R"({"id":"1","name":"v","password":"p0","password_version":1,"auth":{"user":"u","token":"t0"}})", {}});
  // p0 and t0 in the saved JSON become null while the other attributes pass through, so the text
  // expected from the hooks fits here as well.
  EXPECT_EQ(FromDV(upgraded.upgraded_state, kVault).Display(), clean);
}

// A write-only attribute with a non-null config value is reported when the client lacks the
// capability; with it, such a config gives no diagnostics. Unknown is reported too, because it may
// still turn out to hold a value, but null is not, even inside a known auth object.
TEST_F(WriteOnlyTest, ConfigNeedsTheClientCapability) {
  struct Case {
    const char* name;
    Value config;
    bool allowed;
    std::vector<std::string> paths;  // of the errors
  };
  const Value unknown = Value::Unknown(Type::String());
  const Case cases[] = {
      {"allowed", Vault(kNullS, S("p"), kNullN, Auth(S("u"), S("t"))), true, {}},
      {"not allowed, unset", Vault(kNullS, kNullS, Value::Int64(1), Auth(S("u"), kNullS)), false, {}},
      {"not allowed, root", Vault(kNullS, S("p"), kNullN, Value::Null(kAuth)), false, {"password"}},
      {"not allowed, unknown counts as set", Vault(kNullS, unknown, kNullN, Value::Null(kAuth)), false, {"password"}},
      {"not allowed, nested", Vault(kNullS, S("p"), kNullN, Auth(kNullS, S("t"))), false, {"auth.token", "password"}},
  };
  for (const auto& c : cases) {
    fw::ClientCapabilities caps;
    caps.write_only_attributes_allowed = c.allowed;
    auto d = server.ValidateResourceConfig(ctx, "test_vault", DV(c.config, kVault), caps);
    std::vector<std::string> paths;
    for (const auto& x : d) {
      EXPECT_EQ(x.summary, "Write-only Attribute Not Allowed") << c.name;
      EXPECT_NE(x.detail.find("Terraform 1.11"), std::string::npos) << x.detail;
      ASSERT_TRUE(x.path.has_value()) << c.name;
      paths.push_back(x.path->String());
    }
    // Sorting frees the check from the order in which the schema is walked; "auth.token" then
    // precedes "password", as the table lists them.
    std::sort(paths.begin(), paths.end());
    EXPECT_EQ(paths, c.paths) << c.name;
  }
}

// Runs the schema check directly, without a server. A write-only attribute is refused when it is
// computed, sits at any depth inside a set, or belongs to something other than a managed resource;
// nesting in a single object is fine. Sets drop duplicates, so elements differing only in a secret
// would merge once it was nulled.
TEST(WriteOnlyDefinition, RulesTerraformEnforces) {
  struct Case {
    const char* name;
    fw::SchemaKind kind;
    std::vector<Attribute> attrs;
    std::string detail;  // of the one error; empty: valid
  };
  const Case cases[] = {
      {"optional", fw::SchemaKind::kResource, {StringAttribute("s").Optional().WriteOnly()}, ""},
      {"required, nested",
       fw::SchemaKind::kResource,
       {SingleNestedAttribute("o", {StringAttribute("s").Required().WriteOnly()}).Optional()},
       ""},
      {"computed",
       fw::SchemaKind::kResource,
       {StringAttribute("s").Optional().Computed().WriteOnly()},
       "Attribute \"s\" is write-only, but a write-only attribute cannot be computed."},
      {"inside a set",
       fw::SchemaKind::kResource,
       {SetNestedAttribute("e", {StringAttribute("s").Optional().WriteOnly()}).Optional()},
       "Attribute \"e.s\" is write-only, but a write-only attribute cannot be inside a set."},
      {"deep inside a set",
       fw::SchemaKind::kResource,
       {SetNestedAttribute("e", {SingleNestedAttribute("o", {StringAttribute("s").Optional().WriteOnly()}).Optional()})
            .Optional()},
       "Attribute \"e.o.s\" is write-only, but a write-only attribute cannot be inside a set."},
      {"data source",
       fw::SchemaKind::kDataSource,
       {StringAttribute("s").Optional().WriteOnly()},
       "Attribute \"s\" is write-only, but only managed resources may have write-only attributes, not data sources."},
      {"provider",
       fw::SchemaKind::kProvider,
       {StringAttribute("s").Optional().WriteOnly()},
       "Attribute \"s\" is write-only, but only managed resources may have write-only attributes, not the provider."},
  };
  for (const auto& c : cases) {
    Diagnostics d;
    // Starts at an empty path, so messages name attributes from the root, as in "e.o.s"; a set
    // element adds no step to that name.
    fw::ValidateAttributes(c.attrs, Path(), c.kind, d);
    if (c.detail.empty()) {
      EXPECT_TRUE(d.empty()) << c.name;
      continue;
    }
    // The size is asserted first because d[0] is read next, and it also requires that one mistake
    // gives exactly one error.
    ASSERT_EQ(d.size(), 1u) << c.name;
    EXPECT_EQ(d[0].summary, "Invalid Write-only Attribute") << c.name;
    // Only the beginning is compared, so the message may go on with further text. A detail shorter
    // than expected still fails, as substr then returns all of it.
    EXPECT_EQ(d[0].detail.substr(0, c.detail.size()), c.detail) << c.name;
  }
}

}  // namespace
}  // namespace tf::test_support
