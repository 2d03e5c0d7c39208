// The provisioner resource and data source against a scripted transport:
// the create bodies, the state after each reply (configured spellings kept
// where the platform answers with an equal value), the failures, the input
// refused before any request, and the JSON Web Key checks.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

#include "provider/provisioner/data_source.h"
#include "provider/provisioner/jwk.h"
#include "provider/provisioner/model.h"
#include "provider/provisioner/resource.h"
#include "resource_fixture.h"
#include "tf/codec/json.h"

namespace kestrelon::provider::provisioner {
namespace {

using nlohmann::json;
using test_support::FailureCase;
using test_support::FakeDoer;
using test_support::Op;
using test_support::Str;
using test_support::Strings;
using test_support::Summaries;
using tf::Value;

// A well-formed UUID is needed here because Import refuses an authority ID that does not parse as
// one.
constexpr const char* kAuth = "4d7eb290-cd0f-4aa1-ba95-7caf4adf8fac";
// Create posts to this address itself; reads append "/" and the provisioner's ID or, when the ID
// is empty, its name.
const std::string kURL = std::string("https://kestrelon.test/api/authorities/") + kAuth + "/provisioners";
const Value kNullString = Value::Null(tf::Type::String());
const Value kNullBool = Value::Null(tf::Type::Bool());

// Keys made with openssl; the points lie on their curves.
const json kP256 = {{"kty", "EC"},
                    {"crv", "P-256"},
                    {"x", "70YEztgBX1ZrU6moFRGSj0KBDB23L61r11EAAeWgQi0"},
                    {"y", "I7To2522GDNUCHoX9JR6wrVyoB08RNM7yzStNvd6wBg"}};
const std::string kP256Compact = kP256.dump();  // sorted keys, no blanks
// The same key with line breaks and indentation: equal as JSON, different as text. The spelling
// tests plan this form and let the platform answer with the key as a plain JSON object.
const std::string kP256Pretty = kP256.dump(2);

// The value at a dotted path of attribute names.
Value At(const Value& v, const std::string& path) {
  std::stringstream ss(path);
  std::string step;
  const Value* cur = &v;
  while (std::getline(ss, step, '.')) {
    // A parent that is not known has no attributes to look into. The walk ends there with a null
    // of string type, whatever type the last attribute has, and without a test failure.
    if (!cur->IsKnown()) return Value::Null(tf::Type::String());
    const Value* next = cur->Attribute(step);
    // A path the type does not have fails the test, because a plain null would quietly satisfy the
    // cases that expect null.
    if (next == nullptr) {
      ADD_FAILURE() << "no attribute " << step << " in " << path;
      return kNullString;
    }
    cur = next;
  }
  return *cur;
}

// Builds the plans and prior states that the fixture's operations take. Cases write attributes as
// JSON, the schema's type turns them into Terraform values, and these helpers supply the members a
// case does not mention. The scripted transport `doer_` comes from the fixture and is used by each
// case of a table in turn, which is why several loops clear its recorded requests.
class ProvisionerTest : public test_support::ResourceFixture<Resource, DataSource> {
 protected:
  Value FromJSON(const tf::Schema& schema, const json& attrs) {
    auto v = tf::codec::DecodeJSON(attrs.dump(), schema.ObjectType());
    EXPECT_TRUE(v.ok()) << (v.ok() ? "" : v.error().message) << attrs.dump();
    return v.ok() ? *v : Value::Null(schema.ObjectType());
  }
  // A plan at apply time: "id" and "created_at" unknown.
  Value Planned(json attrs) {
    if (!attrs.contains("authority_id")) attrs["authority_id"] = kAuth;
    if (!attrs.contains("name")) attrs["name"] = "p";
    // JSON has no way to write an unknown value, so the attributes are decoded first, and the two
    // that the platform assigns are then overwritten in the map.
    std::map<std::string, Value> a = FromJSON(schema_, attrs).Attributes();
    a["id"] = Value::Unknown(tf::Type::String());
    a["created_at"] = Value::Unknown(tf::Type::String());
    return Value::Object(schema_.ObjectType(), std::move(a));
  }
  // The prior state for reads and deletes, with ID P1 unless the case says otherwise. A default
  // yields to an attribute that is present even if it is empty: {"id", ""} stays "", which is how
  // the lookup by name and the refusal without ID or name are reached.
  Value Stored(json attrs) {
    const json defaults = {
        {"id", "P1"}, {"authority_id", kAuth}, {"name", "p"}, {"created_at", "2024-05-06T07:08:09Z"}};
    for (const auto& [k, v] : defaults.items()) {
      if (!attrs.contains(k)) attrs[k] = v;
    }
    return FromJSON(schema_, attrs);
  }
};

// A reply for the provisioner "p" with ID P1: the common members plus `variant`.
std::string Reply(const std::string& type, json variant = json::object()) {
  // These three replace members of the same name in `variant`, so a case that needs another ID or
  // name writes its reply by hand. Create compares the reply's name with the planned one, and a
  // read by ID compares the ID.
  variant["id"] = "P1";
  variant["name"] = "p";
  variant["type"] = type;
  // The default time has a fraction, .123 seconds, while the create cases expect
  // "2024-05-06T07:08:09Z" in state, so the conversion has to drop it.
  if (!variant.contains("createdAt")) variant["createdAt"] = "2024-05-06T07:08:09.123Z";
  return variant.dump();
}

// Runs each plan through Create and compares the request it sends. Create does not repeat all of
// ValidateConfig's checks: a plan with two blocks, or with none for its type, is refused there but
// still produces a body here.
TEST_F(ProvisionerTest, CreateBodies) {
  struct Case {
    const char* name;
    json plan;
    const char* body;
  };
  // The bodies show what is parsed and what is left out. The template data { "b": 1, "a": [1, 2.0]
  // } is sent as JSON, not as a string, and becomes {"a":[1,2],"b":1}. An unset attribute has no
  // member, a false one is sent as false, and a given empty set as []. The JWK's encryptedKey and
  // the id are exceptions that go out as "" although the plan has no value for them.
  const std::vector<Case> cases = {
      {"jwk: encryptedKey and id go out empty, the key as compact JSON",
       {{"type", "JWK"}, {"jwk", {{"key", kP256Pretty}}}},
       R"({"encryptedKey":"","id":"","key":{"crv":"P-256","kty":"EC","x":"70YEztgBX1ZrU6moFRGSj0KBDB23L61r11EAAeWgQi0",)"
       R"("y":"I7To2522GDNUCHoX9JR6wrVyoB08RNM7yzStNvd6wBg"},"name":"p","type":"JWK"})"},
      {"several blocks: the one type names is sent, not the first in order",
       {{"type", "AWS"},
        {"aws", {{"accounts", {"123"}}}},
        {"oidc",
         {{"client_id", "cid"},
          {"client_secret", "s3cret"},
          {"configuration_endpoint", "https://idp/.well-known/openid-configuration"},
          {"admins", {"a@example.com"}}}}},
       R"({"accounts":["123"],"id":"","name":"p","type":"AWS"})"},
      {"acme with claims and templates: one flat object, keys sorted",
       {{"type", "ACME"},
        {"acme", {{"challenges", {"dns-01", "http-01"}}, {"require_eab", true}, {"force_cn", false}}},
        {"claims", {{"disable_renewal", false}, {"min_tls_cert_duration", "5m"}}},
        {"options",
         {{"x509", {{"template", "{{ toJson .Subject }}"}, {"template_data", R"({ "b": 1, "a": [1, 2.0] })"}}}}}},
       R"({"challenges":["dns-01","http-01"],"claims":{"disableRenewal":false,"minTLSCertDuration":"5m"},)"
       R"("forceCN":false,"id":"","name":"p","options":{"x509":{"template":"{{ toJson .Subject }}",)"
       R"("templateData":{"a":[1,2],"b":1}}},"requireEAB":true,"type":"ACME"})"},
      {"options without templates is an empty object; no block, no variant",
       {{"type", "X5C"}, {"options", json::object()}},
       R"({"id":"","name":"p","options":{},"type":"X5C"})"},
      {"attestation: null booleans stay out, defaults go as false",
       {{"type", "ACME_ATTESTATION"},
        {"acme_attestation", {{"attestation_formats", {"apple"}}, {"require_eab", false}, {"force_cn", true}}}},
       R"({"attestationFormats":["apple"],"forceCN":true,"id":"","name":"p","requireEAB":false,)"
       R"("type":"ACME_ATTESTATION"})"},
      {"azure's block beside a gcp one; members present only when set",
       {{"type", "AZURE"},
        {"azure", {{"tenant_id", "t"}, {"resource_groups", {"rg"}}, {"disable_custom_sans", true}}},
        {"gcp", {{"project_ids", {"p1"}}, {"service_accounts", json::array()}}}},
       R"({"disableCustomSANs":true,"id":"","name":"p","resourceGroups":["rg"],"tenantID":"t","type":"AZURE"})"},
      {"gcp: both sets go out, an empty one as []",
       {{"type", "GCP"}, {"gcp", {{"project_ids", {"p1"}}, {"service_accounts", json::array()}}}},
       R"({"id":"","name":"p","projectIDs":["p1"],"serviceAccounts":[],"type":"GCP"})"},
      {"a type whose block is not given: the common members alone",
       {{"type", "AWS"}, {"x5c", {{"roots", {"pem"}}}}},
       R"({"id":"","name":"p","type":"AWS"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    doer_->requests.clear();
    // The answer is an X5C provisioner for each plan, even an AWS one. That is enough here: Create
    // accepts another type in the reply as long as the name is the planned one and there is an ID.
    doer_->Reply(201, Reply("X5C", {{"roots", json::array()}}));
    auto resp = Create(Planned(c.plan));
    ASSERT_FALSE(resp.diagnostics.HasError()) << Summaries(resp.diagnostics);
    ASSERT_NO_FATAL_FAILURE(test_support::ExpectOneRequest(*doer_, "POST", kURL, c.body));
  }
}

// What Create stores: the reply, with the planned spelling kept where the
// platform answers with an equal duration, key or template data.
TEST_F(ProvisionerTest, CreateKeepsPlannedSpellings) {
  // `expect` pairs a path for At with the value the new state must hold there. Attributes that are
  // not listed are not checked.
  struct Case {
    const char* name;
    json plan;
    std::string reply;
    std::vector<std::pair<std::string, Value>> expect;
  };
  const std::string spaced = R"({ "b": 1, "a": [1, 2] })";
  // Terraform reports an error when a known planned value changes during apply, so an equal value
  // written another way must not reach the state. Lengths are compared, not texts: "1h" and
  // "1h0m0s" are both 3600 seconds and the plan's text stays, while "2h" is longer and replaces
  // it. In the template data case the x509 reply holds [1,2] and keeps the planned text; the ssh
  // reply holds [1,3] and is stored in the compact form.
  const std::vector<Case> cases = {
      {"durations: equal lengths keep the plan, a longer one replaces it",
       {{"type", "X5C"},
        {"x5c", {{"roots", {"pem"}}}},
        {"claims",
         {{"min_tls_cert_duration", "1h"}, {"max_tls_cert_duration", "1h"}, {"default_tls_cert_duration", "5m"}}}},
       Reply("X5C",
             {{"roots", {"pem"}},
              {"claims",
               {{"minTLSCertDuration", "1h0m0s"}, {"maxTLSCertDuration", "2h"}, {"defaultTLSCertDuration", "5m0s"}}}}),
       {{"claims.min_tls_cert_duration", Str("1h")},
        {"claims.max_tls_cert_duration", Str("2h")},
        {"claims.default_tls_cert_duration", Str("5m")},
        {"claims.enable_ssh_ca", kNullBool},
        {"created_at", Str("2024-05-06T07:08:09Z")},
        {"id", Str("P1")}}},
      {"instance age 5m survives 5m0s",
       {{"type", "AWS"}, {"aws", {{"accounts", {"123"}}, {"instance_age", "5m"}}}},
       Reply("AWS", {{"accounts", {"123"}}, {"instanceAge", "5m0s"}}),
       {{"aws.instance_age", Str("5m")}, {"aws.accounts", Strings({"123"})}, {"aws.disable_custom_sans", kNullBool}}},
      {"a pretty-printed key stays as planned",
       {{"type", "JWK"}, {"jwk", {{"key", kP256Pretty}}}},
       Reply("JWK", {{"key", kP256}, {"encryptedKey", ""}}),
       {{"jwk.key", Str(kP256Pretty)}, {"jwk.encrypted_key", kNullString}}},
      {"template data with blanks and unsorted keys stays as planned",
       {{"type", "X5C"},
        {"x5c", {{"roots", {"pem"}}}},
        {"options", {{"x509", {{"template_data", spaced}}}, {"ssh", {{"template_data", spaced}}}}}},
       Reply("X5C", {{"roots", {"pem"}},
                     {"options",
                      {{"x509", {{"templateData", {{"a", {1, 2}}, {"b", 1}}}}},
                       {"ssh", {{"templateData", {{"a", {1, 3}}, {"b", 1}}}}}}}}),
       {{"options.x509.template_data", Str(spaced)},
        {"options.ssh.template_data", Str(R"({"a":[1,3],"b":1})")},
        {"options.x509.template", kNullString}}},
      {"an all-empty claims object the plan did not have is dropped",
       {{"type", "X5C"}, {"x5c", {{"roots", {"pem"}}}}},
       Reply("X5C", {{"roots", {"pem"}}, {"claims", {{"disableRenewal", false}}}}),
       {{"claims", Value::Null(test_support::TypeAt(schema_, "claims"))}}},
      {"a planned empty claims block stays",
       {{"type", "X5C"}, {"x5c", {{"roots", {"pem"}}}}, {"claims", json::object()}},
       Reply("X5C", {{"roots", {"pem"}}, {"claims", json::object()}}),
       {{"claims.disable_renewal", kNullBool}}},
      {"empty claims and options blocks the reply leaves out stay as written",
       {{"type", "X5C"}, {"x5c", {{"roots", {"pem"}}}}, {"claims", json::object()}, {"options", json::object()}},
       Reply("X5C", {{"roots", {"pem"}}}),
       {{"claims.disable_renewal", kNullBool},
        {"options.x509", Value::Null(test_support::ChildType(test_support::TypeAt(schema_, "options"), "x509"))}}},
      {"the reply's type chooses the block",
       {{"type", "AWS"},
        {"oidc", {{"client_id", "c"}, {"configuration_endpoint", "e"}}},
        {"aws", {{"accounts", {"123"}}}}},
       Reply("OIDC",
             {{"clientID", "c"}, {"clientSecret", ""}, {"configurationEndpoint", "e"}, {"admins", json::array()}}),
       {{"aws", Value::Null(test_support::TypeAt(schema_, "aws"))},
        {"oidc.client_id", Str("c")},
        {"oidc.client_secret", kNullString},
        {"oidc.admins", Value::Null(tf::Type::Set(tf::Type::String()))},
        {"type", Str("OIDC")}}},
  };
  // The block cases rest on the same reason: a claims or options block that was planned empty has
  // to come back as an empty object, and a claims block that was not planned has to stay null even
  // if the reply holds a false in it.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    doer_->Reply(201, c.reply);
    auto resp = Create(Planned(c.plan));
    ASSERT_FALSE(resp.diagnostics.HasError()) << Summaries(resp.diagnostics);
    ASSERT_TRUE(resp.state.WasSet());
    for (const auto& [path, want] : c.expect) EXPECT_EQ(At(resp.state.Raw(), path), want) << path;
  }
}

// On a read the prior state takes the place of the plan. If an equal value came back in the
// platform's spelling, the next plan would show a difference to the configuration that no edit
// caused.
TEST_F(ProvisionerTest, ReadKeepsPriorSpellings) {
  const std::string spaced = R"({ "b": 1, "a": 2 })";
  struct Case {
    const char* name;
    json prior;
    std::string reply;
    std::vector<std::pair<std::string, Value>> expect;
  };
  // A changed duration is stored in the platform's text: the maximum was "1h", the reply says
  // "2h0m0s", and the state gets exactly that, not "2h". A changed key or template data becomes
  // compact JSON with sorted members, so {"kty":"oct","k":"AQID"} is stored as
  // {"k":"AQID","kty":"oct"}. Options that hold just webhooks count as not given.
  const std::vector<Case> cases = {
      {"durations, key and template data keep the prior text",
       {{"type", "JWK"},
        {"jwk", {{"key", kP256Pretty}}},
        {"claims", {{"min_host_ssh_cert_duration", "1h"}, {"max_host_ssh_cert_duration", "1h"}}},
        {"options", {{"x509", {{"template_data", spaced}}}}}},
       Reply("JWK", {{"key", kP256},
                     {"claims", {{"minHostSSHCertDuration", "1h0m0s"}, {"maxHostSSHCertDuration", "2h0m0s"}}},
                     {"options", {{"x509", {{"templateData", {{"a", 2}, {"b", 1}}}}}}}}),
       {{"jwk.key", Str(kP256Pretty)},
        {"claims.min_host_ssh_cert_duration", Str("1h")},
        {"claims.max_host_ssh_cert_duration", Str("2h0m0s")},
        {"options.x509.template_data", Str(spaced)}}},
      {"a key or template data that really changed replaces the prior text",
       {{"type", "JWK"}, {"jwk", {{"key", kP256Pretty}}}, {"options", {{"x509", {{"template_data", spaced}}}}}},
       Reply("JWK",
             {{"key", {{"kty", "oct"}, {"k", "AQID"}}}, {"options", {{"x509", {{"templateData", {{"a", 3}}}}}}}}),
       {{"jwk.key", Str(R"({"k":"AQID","kty":"oct"})")}, {"options.x509.template_data", Str(R"({"a":3})")}}},
      {"options holding only webhooks give null; empty claims the state lacked give null",
       {{"type", "X5C"}, {"x5c", {{"roots", {"pem"}}}}},
       Reply("X5C", {{"roots", {"pem"}}, {"claims", json::object()}, {"options", {{"webhooks", json::array()}}}}),
       {{"claims", Value::Null(test_support::TypeAt(schema_, "claims"))},
        {"options", Value::Null(test_support::TypeAt(schema_, "options"))}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    doer_->requests.clear();
    doer_->Reply(200, c.reply);
    auto resp = Read(Stored(c.prior));
    ASSERT_FALSE(resp.diagnostics.HasError()) << Summaries(resp.diagnostics);
    EXPECT_EQ(doer_->requests.at(0).url, kURL + "/P1");
    for (const auto& [path, want] : c.expect) EXPECT_EQ(At(resp.state.Raw(), path), want) << path;
  }
}

// Import writes a state from the ID text, and the read that follows completes it. The two are
// joined by the empty ID: it makes Read look the provisioner up by name.
TEST_F(ProvisionerTest, ImportThenReadByName) {
  auto imported = Import(std::string(kAuth) + "/my-provisioner");
  ASSERT_FALSE(imported.diagnostics.HasError()) << Summaries(imported.diagnostics);
  EXPECT_EQ(At(imported.state.Raw(), "id"), Str(""));
  EXPECT_EQ(At(imported.state.Raw(), "authority_id"), Str(kAuth));
  // Written out rather than built by Reply, which would set ID P1 and name "p" and add a creation
  // time. The last check needs the missing time: created_at must then be null.
  json reply = {{"id", "P9"},        {"name", "my-provisioner"}, {"type", "AWS"},
                {"accounts", {"1"}}, {"instanceAge", "5m0s"},    {"claims", {{"disableRenewal", true}}}};
  doer_->Reply(200, reply.dump());
  auto read = Read(imported.state.Raw());
  ASSERT_FALSE(read.diagnostics.HasError()) << Summaries(read.diagnostics);
  EXPECT_EQ(doer_->requests.back().url, kURL + "/my-provisioner");
  const Value& s = read.state.Raw();
  // From now on the state holds the real ID, so a later read goes by P9 and not by the name.
  EXPECT_EQ(At(s, "id"), Str("P9"));
  // An imported state has no earlier spelling to keep, so the platform's "5m0s" is stored as it
  // is, unlike the planned "5m" in the create cases.
  EXPECT_EQ(At(s, "aws.instance_age"), Str("5m0s"));
  EXPECT_EQ(At(s, "claims.disable_renewal"), Value::Bool(true));
  EXPECT_EQ(At(s, "created_at"), kNullString);
}

// With a configuration of nulls, false, empty texts and empty lists come
// out null; the sets the conversion builds itself are known even when empty.
TEST_F(ProvisionerTest, DataSourceNullsForEmptyReplies) {
  struct Case {
    const char* name;
    std::map<std::string, Value> config;
    std::string url;
    std::string reply;
    std::vector<std::pair<std::string, Value>> expect;
  };
  // There are two outcomes for a set without elements. The AWS accounts and X5C roots come out as
  // a known empty set, the roots even though that reply has no such member. The OIDC admins come
  // out null for [], and so do the domains, which the reply leaves out.
  const Value empty_set = Strings({});
  const Value null_set = Value::Null(tf::Type::Set(tf::Type::String()));
  // A false turns into null while a true stays, so disableCustomSANs false and
  // disableTrustOnFirstUse true in the same reply give null and true. Empty texts such as
  // instanceAge "" become null too.
  const std::vector<Case> cases = {
      {"aws by name",
       {{"name", Str("p")}},
       kURL + "/p",
       Reply("AWS", {{"accounts", json::array()},
                     {"disableCustomSANs", false},
                     {"disableTrustOnFirstUse", true},
                     {"instanceAge", ""},
                     {"claims", {{"enableSSHCA", false}, {"minTLSCertDuration", ""}, {"disableRenewal", true}}}}),
       {{"id", Str("P1")},
        {"aws.accounts", empty_set},
        {"aws.disable_custom_sans", kNullBool},
        {"aws.disable_trust_on_first_use", Value::Bool(true)},
        {"aws.instance_age", kNullString},
        {"claims.enable_ssh_ca", kNullBool},
        {"claims.min_tls_cert_duration", kNullString},
        {"claims.disable_renewal", Value::Bool(true)}}},
      {"oidc by ID when both are set",
       {{"id", Str("P1")}, {"name", Str("other")}},
       kURL + "/P1",
       Reply("OIDC", {{"clientID", "c"},
                      {"clientSecret", ""},
                      {"configurationEndpoint", "e"},
                      {"admins", json::array()},
                      {"groups", {"g"}}}),
       {{"oidc.client_secret", kNullString},
        {"oidc.admins", null_set},
        {"oidc.groups", Strings({"g"})},
        {"oidc.domains", null_set},
        {"name", Str("p")}}},
      {"x5c and acme sets known",
       {{"id", Str("P1")}},
       kURL + "/P1",
       Reply("X5C"),
       {{"x5c.roots", empty_set}, {"acme", Value::Null(test_support::TypeAt(ds_schema_, "acme"))}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    doer_->requests.clear();
    doer_->Reply(200, c.reply);
    auto config = c.config;
    config["authority_id"] = Str(kAuth);
    auto resp = ReadDataSource(config);
    ASSERT_FALSE(resp.diagnostics.HasError()) << Summaries(resp.diagnostics);
    // When both lookup attributes are set, the ID decides the URL. The second case asks with the
    // name "other" and still reads /P1; its state then takes the name "p" from the reply.
    EXPECT_EQ(doer_->requests.at(0).url, c.url);
    for (const auto& [path, want] : c.expect) EXPECT_EQ(At(resp.state.Raw(), path), want) << path;
  }
}

TEST_F(ProvisionerTest, FailuresReportAndWriteNoState) {
  const json aws = {{"type", "AWS"}, {"aws", {{"accounts", {"1"}}}}};
  // The replies fail at different stages. "nope" and null do not give an object, {} does but lacks
  // its members and is reported for the name, which is checked before the ID, and an empty ID
  // counts as missing. The reply's identity is compared too, by name on create and by ID on reads.
  // SCEP passes these steps and is refused for its type. The 409 detail ends in a command whose
  // argument has the form Import takes, authority and name joined by a slash.
  const std::vector<FailureCase> cases = {
      {Op::kCreate, [](FakeDoer& d) { d.Fail("connection reset"); }, "Kestrelon API Client Error",
       R"(Failed to create provisioner "p": connection reset)"},
      {Op::kCreate, [](FakeDoer& d) { d.Reply(409, R"({"message":"exists"})", "rid-1"); },
       "Kestrelon API Response Error",
       std::string(R"(Request "rid-1" received status 409: exists. The object already exists on the platform. To )") +
           "manage it with Terraform, import it instead: terraform import <resource address> " + kAuth + "/p"},
      {Op::kCreate, [](FakeDoer& d) { d.Reply(201, "nope"); }, "Kestrelon API Client Error",
       R"(Failed to unmarshal provisioner "p": )"},
      {Op::kCreate, [](FakeDoer& d) { d.Reply(201, R"({"claims":"x","name":"p"})"); }, "Kestrelon API Client Error",
       R"(Failed to unmarshal provisioner "p": error reading 'claims': )"},
      {Op::kCreate, [](FakeDoer& d) { d.Reply(201, "null"); }, "Kestrelon API Client Error",
       R"(Failed to unmarshal provisioner "p": )"},
      {Op::kCreate, [](FakeDoer& d) { d.Reply(201, "{}"); }, "Kestrelon API Client Error",
       R"(Failed to unmarshal provisioner "p": the reply has no "name")"},
      {Op::kCreate, [](FakeDoer& d) { d.Reply(201, R"({"id":"","name":"p","type":"AWS"})"); },
       "Kestrelon API Client Error", R"(Failed to unmarshal provisioner "p": the reply has no "id")"},
      {Op::kCreate, [](FakeDoer& d) { d.Reply(201, R"({"id":"P2","name":"q","type":"AWS"})"); },
       "Kestrelon API Client Error", R"(Failed to unmarshal provisioner "p": the reply is for name "q", not "p")"},
      {Op::kCreate, [](FakeDoer& d) { d.Reply(201, Reply("SCEP")); }, "Kestrelon Invalid Provisioner",
       "Unknown type for provisioner p"},
      {Op::kCreate,
       [](FakeDoer& d) {
         // The common members are in order and the type is known, so the general decoding
         // succeeds. The text "x" where a list belongs then fails in the AWS part, which has a
         // summary of its own.
         d.Reply(201, Reply("AWS", {{"accounts", "x"}}));
       },
       "Parse AWS Provisioner", "provisioner p: "},
      {Op::kRead, [](FakeDoer& d) { d.Fail("EOF"); }, "Kestrelon API Client Error",
       R"(Failed to read provisioner "P1": EOF)"},
      {Op::kRead, [](FakeDoer& d) { d.Reply(500, R"({"message":"boom"})", ""); }, "Kestrelon API Response Error",
       R"(Request "" received status 500 getting provisioner P1: boom)"},
      {Op::kRead, [](FakeDoer& d) { d.Reply(200, "[1]"); }, "Kestrelon API Client Error",
       R"(Failed to unmarshal provisioner "P1": )"},
      {Op::kRead, [](FakeDoer& d) { d.Reply(200, R"({"id":"P7","name":"p","type":"AWS"})"); },
       "Kestrelon API Client Error", R"(Failed to unmarshal provisioner "P1": the reply is for id "P7", not "P1")"},
      {Op::kRead, [](FakeDoer& d) { d.Reply(200, Reply("SCEP")); }, "Kestrelon Invalid Provisioner",
       "Unknown type for provisioner p"},
      {Op::kDelete, [](FakeDoer& d) { d.Reply(404, R"({"message":"gone"})", ""); }, "Kestrelon API Response Error",
       R"(Request "" received status 404 deleting provisioner "P1": gone)"},
      {Op::kDelete, [](FakeDoer& d) { d.Fail("reset"); }, "Kestrelon API Client Error",
       R"(Failed to delete provisioner "P1": reset)"},
      {Op::kDataRead, [](FakeDoer& d) { d.Reply(404, R"({"message":"not found"})", "rid-3"); },
       "Kestrelon API Response Error", R"(Request "rid-3" received status 404 reading provisioner P1: not found)"},
      {Op::kDataRead, [](FakeDoer& d) { d.Fail("EOF"); }, "Kestrelon API Client Error",
       R"(Failed to read provisioner "P1": EOF)"},
      {Op::kDataRead, [](FakeDoer& d) { d.Reply(200, "{"); }, "Kestrelon API Client Error",
       "Failed to unmarshal provisioner P1: "},
      {Op::kDataRead, [](FakeDoer& d) { d.Reply(200, R"({"id":"P2","name":"p","type":"AWS"})"); },
       "Kestrelon API Client Error", R"(Failed to unmarshal provisioner P1: the reply is for id "P2", not "P1")"},
  };
  // The expected details name "p" for creates, as a plan has no ID yet, and P1 for failed reads
  // and deletes, which find it in the stored state or in the data source's configuration.
  auto run = Operations(Planned(aws), Stored(aws), Planned(aws), {{"id", Str("P1")}, {"authority_id", Str(kAuth)}});
  // Decoding failures end with the decoder's own words: their details are
  // prefixes. A reply that is not the provisioner asked for is exact.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.detail);
    c.script(*doer_);
    const test_support::Outcome out = run[c.op]();
    ASSERT_EQ(out.diagnostics.size(), 1u) << Summaries(out.diagnostics);
    EXPECT_EQ(out.diagnostics[0].summary, c.summary);
    const std::string& got = out.diagnostics[0].detail;
    // A detail that ends in a blank is the marker for a prefix. The message must begin with it and
    // also be longer, so a decoder error that came through without its text would fail here. Any
    // other detail must match to the last character.
    if (c.detail.back() == ' ') {
      EXPECT_EQ(got.rfind(c.detail, 0), 0u) << got;
      EXPECT_GT(got.size(), c.detail.size());
    } else {
      EXPECT_EQ(got, c.detail);
    }
    EXPECT_FALSE(out.state_written);
  }
}

// A refusal that names an API member points at the attribute the
// configuration writes it as: the claims' and the created type's members.
TEST_F(ProvisionerTest, RefusalsNameTheAttribute) {
  struct Case {
    json plan;
    const char* message;
    const char* path;  // "" for none
  };
  // A member is placed by the path in the message if it starts with claims or options, and
  // otherwise in the block of the created type: instanceAge with type GCP gives gcp.instance_age.
  // In the last case the created type has no such member, and the diagnostic has no path rather
  // than one into the aws or gcp block.
  const Case cases[] = {
      {{{"type", "GCP"}, {"gcp", {{"project_ids", {"p"}}, {"service_accounts", {"s"}}, {"instance_age", "1d"}}}},
       "instanceAge is not a duration",
       "gcp.instance_age"},
      {{{"type", "AWS"}, {"aws", {{"accounts", {"1"}}}}, {"claims", {{"max_tls_cert_duration", "1d"}}}},
       "claims.maxTLSCertDuration is not a duration",
       "claims.max_tls_cert_duration"},
      {{{"type", "ACME"}, {"acme", {{"challenges", {"dns-01"}}, {"require_eab", true}}}},
       "requireEAB needs an EAB key",
       "acme.require_eab"},
      {{{"type", "X5C"}, {"x5c", {{"roots", {"pem"}}}}, {"options", {{"x509", {{"template_data", "{}"}}}}}},
       "options.x509.templateData is too large",
       "options.x509.template_data"},
      // Another type's member is not this create's.
      {{{"type", "X5C"}, {"x5c", {{"roots", {"pem"}}}}}, "instanceAge is not allowed", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    doer_->Reply(400, json{{"message", c.message}}.dump());
    auto resp = Create(Planned(c.plan));
    ASSERT_EQ(resp.diagnostics.size(), 1u) << Summaries(resp.diagnostics);
    const tf::Diagnostic& d = resp.diagnostics[0];
    EXPECT_EQ(d.path ? d.path->String() : "", c.path);
    if (*c.path != '\0') {
      // The attribute is also spelled out in the detail, as " as gcp.instance_age." with the full
      // stop, so a longer path that merely begins the same would not match.
      EXPECT_NE(d.detail.find(std::string(" as ") + c.path + "."), std::string::npos) << d.detail;
    }
  }
}

// A 404 is an answer for Read and not a failure: the object is gone and Terraform has to plan it
// anew. Delete and the data source report the same status as an error, which the table of failures
// covers.
TEST_F(ProvisionerTest, NotFoundRemovesOnReadOnly) {
  doer_->Reply(404, R"({"message":"gone"})");
  auto read = Read(Stored({{"type", "X5C"}}));
  EXPECT_TRUE(read.diagnostics.empty()) << Summaries(read.diagnostics);
  // Removal is a state that was written and is null. Checking both tells it from a read that left
  // the old state in place.
  EXPECT_TRUE(read.state.WasSet());
  EXPECT_TRUE(read.state.Raw().IsNull());
}

// Input that can never make a sound request is refused before any is sent.
TEST_F(ProvisionerTest, RefusedBeforeAnyRequest) {
  json off_curve = kP256;
  off_curve["y"] = "J7To2522GDNUCHoX9JR6wrVyoB08RNM7yzStNvd6wBg";
  struct Case {
    const char* name;
    std::function<tf::Diagnostics()> run;
    const char* summary;
    std::string detail;  // a prefix
  };
  // Returns a function and does not call Create yet, so the plan is run inside the loop, after the
  // requests have been cleared. The plan is captured by copy because the parameter is gone by
  // then.
  auto create = [this](json plan) { return [this, plan] { return Create(Planned(plan)).diagnostics; }; };
  // The refusals come from several steps: converting the key or template data, looking up the
  // type, checking the path parameters for empty ones and parsing the import ID. What they share
  // is a single diagnostic and no request. An empty name or ID has to be stopped because the URL
  // would end after "provisioners/" and no longer name one provisioner.
  const std::vector<Case> cases = {
      {"JSON but not a JSON Web Key", create({{"type", "JWK"}, {"jwk", {{"key", R"({"kid":"k1"})"}}}}),
       "Kestrelon API Client", R"(invalid JSON Web Key: "kty" is missing)"},
      {"EC point not on the curve", create({{"type", "JWK"}, {"jwk", {{"key", off_curve.dump()}}}}),
       "Kestrelon API Client", "invalid JSON Web Key: the point is not on the curve P-256"},
      {"template data that is not JSON",
       create({{"type", "X5C"}, {"options", {{"ssh", {{"template_data", "{a: 1}"}}}}}}), "Kestrelon API Client",
       "invalid character 'a' looking for beginning of object key string"},
      {"SCEP is refused before it exists on the platform", create({{"type", "SCEP"}}), "Kestrelon Invalid Provisioner",
       "Unknown type for provisioner p"},
      {"empty authority ID", create({{"type", "X5C"}, {"authority_id", ""}}), "Kestrelon API Client Error",
       R"(Failed to create provisioner "p": authorityID is empty: no request is sent without it)"},
      {"read without ID or name",
       [this] {
         return Read(Stored({{"id", ""}, {"name", ""}})).diagnostics;
       },
       "Kestrelon API Client Error",
       R"(Failed to read provisioner "": provisionerNameOrID is empty: no request is sent without it)"},
      {"delete without ID or name",
       [this] {
         return Delete(Stored({{"id", ""}, {"name", ""}})).diagnostics;
       },
       "Kestrelon API Client Error",
       R"(Failed to delete provisioner "": provisionerNameOrID is empty: no request is sent without it)"},
      {"data source without ID or name",
       [this] {
         return ReadDataSource({{"authority_id", Str(kAuth)}}).diagnostics;
       },
       "Kestrelon API Client Error", "Failed to read provisioner <null>: either id or name must be set"},
      {"import with one part", [this] { return Import("my-provisioner").diagnostics; }, "Invalid import ID",
       R"(Import ID must be "<authority_id>/<name>")"},
      {"import with three parts", [this] { return Import(std::string(kAuth) + "/a/b").diagnostics; },
       "Invalid import ID", R"(Import ID must be "<authority_id>/<name>")"},
      {"import without a name", [this] { return Import(std::string(kAuth) + "/").diagnostics; }, "Invalid import ID",
       R"(Import ID must be "<authority_id>/<name>")"},
      {"import with a non-UUID authority", [this] { return Import("not-a-uuid/p").diagnostics; }, "Invalid import ID",
       R"(Import authority_id is not a valid UUID")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    doer_->requests.clear();
    tf::Diagnostics diags = c.run();
    ASSERT_EQ(diags.size(), 1u) << Summaries(diags);
    EXPECT_EQ(diags[0].summary, c.summary);
    EXPECT_EQ(diags[0].detail.rfind(c.detail, 0), 0u) << diags[0].detail;
    EXPECT_TRUE(doer_->requests.empty());
  }
  // Other UUID spellings pass.
  for (std::string id : {"4D7EB290CD0F4AA1BA957CAF4ADF8FAC", "{4d7eb290-cd0f-4aa1-ba95-7caf4adf8fac}",
                         "urn:uuid:4d7eb290-cd0f-4aa1-ba95-7caf4adf8fac"}) {
    // The three forms are upper case without hyphens, in braces and with the URN prefix, all for
    // the same UUID. Just the absence of an error is checked, not the spelling that ends up in
    // state.
    EXPECT_FALSE(Import(id + "/p").diagnostics.HasError()) << id;
  }
}

// What Create refuses before sending points at the attribute, as the
// plan-time check does.
TEST_F(ProvisionerTest, ConversionErrorsAtTheAttribute) {
  struct Case {
    json plan;
    const char* path;
  };
  // The first key is not JSON. The second is, but a key of type oct needs its "k", so it fails in
  // the later key check. Both end at the same attribute, and the path is the full nested one,
  // where ValidateConfig stops at jwk or options.
  const Case cases[] = {
      {{{"type", "JWK"}, {"jwk", {{"key", "{not json"}}}}, "jwk.key"},
      {{{"type", "JWK"}, {"jwk", {{"key", R"({"kty":"oct"})"}}}}, "jwk.key"},
      {{{"type", "X5C"}, {"x5c", {{"roots", {"pem"}}}}, {"options", {{"ssh", {{"template_data", "{a: 1}"}}}}}},
       "options.ssh.template_data"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    doer_->requests.clear();
    auto resp = Create(Planned(c.plan));
    ASSERT_EQ(resp.diagnostics.size(), 1u) << Summaries(resp.diagnostics);
    EXPECT_EQ(resp.diagnostics[0].summary, "Kestrelon API Client");
    ASSERT_TRUE(resp.diagnostics[0].path);
    EXPECT_EQ(resp.diagnostics[0].path->String(), c.path);
    EXPECT_TRUE(doer_->requests.empty());
  }
}

// Create's checks at plan time, at the top-level attribute's path (the one
// Terraform can point at); every type with its own block passes, and values
// not known yet are not judged.
TEST_F(ProvisionerTest, ValidateConfig) {
  const tf::Type str = tf::Type::String();
  struct Case {
    const char* name;
    json config;
    std::map<std::string, Value> unknown = {};  // attributes replaced by values not known yet
    std::vector<std::string> want = {};         // "path: summary: detail prefix"
  };
  // nlohmann reads a brace list with one string as an array, so this is ["R"] and not the text
  // "R".
  const json roots = {"R"};
  // The first eight cases give eight types their own valid block and expect nothing. In the
  // unknown type case no block is given either, and that is not reported, because the type could
  // still turn out to be another one. For durations the unit counts: "1h30m" passes, while "90"
  // and "24 hours" do not. Two blocks are reported at the one that does not belong, aws, not at
  // type.
  const std::vector<Case> cases = {
      {"JWK", {{"type", "JWK"}, {"jwk", {{"key", kP256Pretty}}}}},
      {"OIDC", {{"type", "OIDC"}, {"oidc", {{"client_id", "c"}, {"configuration_endpoint", "https://i/.well-known"}}}}},
      {"ACME", {{"type", "ACME"}, {"acme", {{"challenges", {"http-01"}}}}}},
      {"ACME_ATTESTATION", {{"type", "ACME_ATTESTATION"}, {"acme_attestation", {{"attestation_roots", roots}}}}},
      {"X5C", {{"type", "X5C"}, {"x5c", {{"roots", roots}}}}},
      {"AWS", {{"type", "AWS"}, {"aws", {{"accounts", {"1"}}, {"instance_age", "1h30m"}}}}},
      {"GCP", {{"type", "GCP"}, {"gcp", {{"project_ids", {"p"}}}}}},
      {"AZURE", {{"type", "AZURE"}, {"azure", {{"tenant_id", "t"}}}}},
      {"durations in Go's syntax",
       {{"type", "X5C"},
        {"x5c", {{"roots", roots}}},
        {"claims", {{"max_tls_cert_duration", "24h0m0s"}, {"min_tls_cert_duration", "5m"}}}}},
      {"an unknown type", {{"type", "JWK"}}, {{"type", Value::Unknown(str)}}},
      {"an unknown key", {{"type", "JWK"}, {"jwk", {{"key", "x"}}}}, {{"jwk", Value::Unknown(str)}}},
      {"two blocks",
       {{"type", "GCP"}, {"gcp", {{"project_ids", {"p"}}}}, {"aws", {{"accounts", {"1"}}}}},
       {},
       {R"(aws: Kestrelon Invalid Provisioner: The aws block is not allowed with type "GCP": give only the gcp block.)"}},
      {"no block of its type",
       {{"type", "ACME"}},
       {},
       {R"(type: Kestrelon Invalid Provisioner: A provisioner of type "ACME" needs its acme block.)"}},
      {"a type this provider does not know",
       {{"type", "SCEP"}},
       {},
       {"type: Kestrelon Invalid Provisioner: Unknown type for provisioner p. The type \"SCEP\" is not one this "
        "provider manages; use one of \"JWK\", \"OIDC\", "}},
      {"a key that is not JSON",
       {{"type", "JWK"}, {"jwk", {{"key", "{not json"}}}},
       {},
       {"jwk: Kestrelon API Client: invalid JSON Web Key: invalid character 'n' looking for beginning of object key "
        "string. At jwk.key."}},
      {"template data that is not JSON",
       {{"type", "X5C"}, {"x5c", {{"roots", roots}}}, {"options", {{"x509", {{"template_data", "{a: 1}"}}}}}},
       {},
       {"options: Kestrelon API Client: invalid character 'a'"}},
      {"a duration in words",
       {{"type", "X5C"}, {"x5c", {{"roots", roots}}}, {"claims", {{"max_tls_cert_duration", "24 hours"}}}},
       {},
       {R"(claims: Invalid provisioner duration: claims.max_tls_cert_duration is "24 hours", which is not a )"
        "duration."}},
      {"an instance age without unit",
       {{"type", "GCP"}, {"gcp", {{"project_ids", {"p"}}, {"instance_age", "90"}}}},
       {},
       {R"(gcp: Invalid provisioner duration: gcp.instance_age is "90")"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Planned is not used, because a configuration does not hold the unknown id and created_at
    // that it puts in.
    json attrs = c.config;
    attrs["authority_id"] = kAuth;
    attrs["name"] = "p";
    std::map<std::string, Value> a = FromJSON(schema_, attrs).Attributes();
    for (const auto& [name, v] : c.unknown) {
      // For jwk the unknown value goes into the block's key and the block itself stays known; any
      // other name replaces the top-level attribute. The case's key "x" is not JSON and would be
      // refused if it were still there, which shows that the unknown one is not judged.
      if (name == "jwk") {
        std::map<std::string, Value> jwk = a["jwk"].Attributes();
        jwk["key"] = v;
        a["jwk"] = Value::Object(a["jwk"].type(), jwk);
      } else {
        a[name] = v;
      }
    }
    tf::ValidateConfigResponse resp;
    resource_.ValidateConfig(ctx_, {tf::Config(&schema_, Value::Object(schema_.ObjectType(), a))}, resp);
    std::vector<std::string> got;
    for (const auto& d : resp.diagnostics) {
      got.push_back((d.path ? d.path->String() : "<no path>") + ": " + d.summary + ": " + d.detail);
    }
    ASSERT_EQ(got.size(), c.want.size()) << ::testing::PrintToString(got);
    for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i].rfind(c.want[i], 0), 0u) << got[i];
    EXPECT_TRUE(doer_->requests.empty());
  }
}

TEST_F(ProvisionerTest, SecretStaysOutOfTheTraceAndIsSensitive) {
  doer_->Reply(201,
               Reply("OIDC", {{"clientID", "c"}, {"clientSecret", "s3cret-value"}, {"configurationEndpoint", "e"}}));
  ::testing::internal::CaptureStderr();
  auto resp = Create(
      Planned({{"type", "OIDC"},
               {"oidc", {{"client_id", "c"}, {"client_secret", "s3cret-value"}, {"configuration_endpoint", "e"}}}}));
  const std::string log = ::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(resp.diagnostics.HasError()) << Summaries(resp.diagnostics);
  // The body is logged as text inside a JSON line, hence the escaped quotes. Finding the client ID
  // shows that the body was logged at all; without it the missing secret in the next check would
  // prove nothing.
  EXPECT_NE(log.find(R"(\"clientID\":\"c\")"), std::string::npos) << log;
  EXPECT_EQ(log.find("s3cret-value"), std::string::npos) << log;
  EXPECT_NE(doer_->requests.at(0).body.value_or("").find(R"("clientSecret":"s3cret-value")"), std::string::npos);
  EXPECT_EQ(At(resp.state.Raw(), "oidc.client_secret"), Str("s3cret-value"));

  // Walks top-level attributes and their direct children in both schemas, the resource first. The
  // order of the expected list follows from that, and the name that appears twice stands once for
  // each schema.
  std::vector<std::string> sensitive;
  for (const auto* s : {&schema_, &ds_schema_}) {
    for (const auto& a : s->attributes) {
      if (a.sensitive) sensitive.push_back(a.name);
      for (const auto& child : a.attributes)
        if (child.sensitive) sensitive.push_back(a.name + "." + child.name);
    }
  }
  // The write-only twin is the resource's alone.
  EXPECT_EQ(sensitive, (std::vector<std::string>{"oidc.client_secret", "oidc.client_secret_wo", "oidc.client_secret"}));
}

// The write-only twin of the client secret: sent on create from the
// configuration, kept out of state even when the platform echoes it, its
// version kept; refused together with the stored secret.
TEST_F(ProvisionerTest, WriteOnlyClientSecret) {
  // Version 3 is an ordinary stored attribute. Write-only values leave no trace in state, so the
  // version is what lets Terraform notice that the secret was changed.
  const json oidc = {{"client_id", "c"}, {"configuration_endpoint", "e"}, {"client_secret_wo_version", 3}};
  json config_oidc = oidc;
  config_oidc["client_secret_wo"] = "wo-s3cret";
  // The framework nulls the write-only value in the plan; the config has it.
  tf::CreateRequest req{tf::Config(&schema_, Planned({{"type", "OIDC"}, {"oidc", config_oidc}})),
                        tf::Plan(&schema_, Planned({{"type", "OIDC"}, {"oidc", oidc}}))};
  // Create gets a null state to fill, as nothing exists yet. Request and response are built by
  // hand because the fixture's Create takes one value, and here configuration and plan must
  // differ.
  tf::CreateResponse resp{tf::State(&schema_, Value::Null(schema_.ObjectType())), {}};
  // The platform echoes the secret, which is the hard case: taking the reply as it is would put
  // the value into state under client_secret.
  doer_->Reply(201, Reply("OIDC", {{"clientID", "c"}, {"clientSecret", "wo-s3cret"}, {"configurationEndpoint", "e"}}));
  ::testing::internal::CaptureStderr();
  resource_.Create(ctx_, req, resp);
  const std::string log = ::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(resp.diagnostics.HasError()) << Summaries(resp.diagnostics);
  EXPECT_NE(doer_->requests.at(0).body.value_or("").find(R"("clientSecret":"wo-s3cret")"), std::string::npos);
  EXPECT_EQ(log.find("wo-s3cret"), std::string::npos) << log;
  const Value state = resp.state.Raw();
  EXPECT_EQ(At(state, "oidc.client_secret"), kNullString) << "the echoed secret must not come back";
  EXPECT_EQ(At(state, "oidc.client_secret_wo"), kNullString);
  EXPECT_EQ(At(state, "oidc.client_secret_wo_version"), Value::Int64(3));

  // A read keeps them so, and an import (no oidc block before) still takes
  // what the platform returns, as before.
  doer_->Reply(200, Reply("OIDC", {{"clientID", "c"}, {"clientSecret", "wo-s3cret"}, {"configurationEndpoint", "e"}}));
  // The read is given the state Create wrote, with the version set and the secret null. That has
  // to be enough to ignore the echoed secret again, as the configuration is not part of a read
  // request.
  tf::ReadResponse read{tf::State(&schema_, state), {}};
  resource_.Read(ctx_, tf::ReadRequest{tf::State(&schema_, state)}, read);
  ASSERT_FALSE(read.diagnostics.HasError()) << Summaries(read.diagnostics);
  EXPECT_EQ(At(read.state.Raw(), "oidc.client_secret"), kNullString);
  EXPECT_EQ(At(read.state.Raw(), "oidc.client_secret_wo_version"), Value::Int64(3));
  // An empty ID and no oidc block, as after an import. Nothing in such a state says that the
  // secret is write-only, so the returned one is stored.
  const Value imported = Stored({{"id", ""}});
  doer_->Reply(200, Reply("OIDC", {{"clientID", "c"}, {"clientSecret", "s3cret"}, {"configurationEndpoint", "e"}}));
  tf::ReadResponse after_import{tf::State(&schema_, imported), {}};
  resource_.Read(ctx_, tf::ReadRequest{tf::State(&schema_, imported)}, after_import);
  EXPECT_EQ(At(after_import.state.Raw(), "oidc.client_secret"), Str("s3cret"));

  struct Case {
    const char* name;
    json oidc;
    std::vector<std::string> errors;  // summary at path
  };
  const Case cases[] = {
      {"stored only", {{"client_id", "c"}, {"configuration_endpoint", "e"}, {"client_secret", "s"}}, {}},
      {"write-only only", config_oidc, {}},
      {"both",
       {{"client_id", "c"}, {"configuration_endpoint", "e"}, {"client_secret", "s"}, {"client_secret_wo", "w"}},
       {"Invalid Attribute Combination at oidc.client_secret_wo"}},
  };
  for (const auto& c : cases) {
    tf::ValidateConfigResponse v;
    resource_.ValidateConfig(ctx_, {tf::Config(&schema_, Planned({{"type", "OIDC"}, {"oidc", c.oidc}}))}, v);
    std::vector<std::string> errors;
    for (const auto& d : v.diagnostics) {
      errors.push_back(d.summary + " at " + (d.path ? d.path->String() : ""));
      EXPECT_EQ(d.detail,
                "\"oidc.client_secret\" and \"oidc.client_secret_wo\" cannot both be set: \"oidc.client_secret_wo\" "
                "sends the same value as \"oidc.client_secret\" without keeping it in the Terraform state. Set only "
                "one of them.");
    }
    // The whole list is compared, so a valid case fails on a diagnostic it should not have.
    EXPECT_EQ(errors, c.errors) << c.name;
  }
}

// The schema's flags: which attributes force a replacement, the three
// defaults, and the block descriptions with their sentences.
TEST_F(ProvisionerTest, SchemaFlags) {
  std::set<std::string> replace, defaults;
  // The function type is spelled out because the lambda calls itself by this name. Nested
  // attributes get their parents' names in front, as in "options.ssh.template_data", so equal
  // names in different blocks stay apart.
  std::function<void(const std::vector<tf::Attribute>&, const std::string&)> walk =
      [&](const std::vector<tf::Attribute>& attrs, const std::string& prefix) {
        for (const auto& a : attrs) {
          for (auto m : a.plan_modifiers)
            if (m == tf::PlanModifier::kRequiresReplace) replace.insert(prefix + a.name);
          // Asks first whether there is a default and then for its value, so that a default of
          // false still counts.
          if (a.default_bool) {
            EXPECT_FALSE(*a.default_bool);
            defaults.insert(prefix + a.name);
          }
          walk(a.attributes, prefix + a.name + ".");
        }
      };
  walk(schema_.attributes, "");
  // The total covers all nesting levels of the resource schema. It changes with each attribute
  // that gains or loses the modifier, so it has to be updated together with the schema; the names
  // below are samples.
  EXPECT_EQ(replace.size(), 52u);
  for (const char* p : {"authority_id", "name", "type", "claims.enable_ssh_ca", "options.ssh.template_data", "jwk.key",
                        "azure.disable_custom_sans", "gcp.service_accounts", "oidc.client_secret_wo_version"}) {
    EXPECT_TRUE(replace.count(p)) << p;
  }
  // The claims block has no modifier of its own, while members such as enable_ssh_ca do. The
  // write-only secret has none either: its planned value is null, and a replacement is brought
  // about by its version.
  EXPECT_FALSE(replace.count("id") || replace.count("created_at") || replace.count("claims") ||
               replace.count("oidc.client_secret_wo"));
  EXPECT_EQ(defaults,
            (std::set<std::string>{"acme.force_cn", "acme_attestation.force_cn", "acme_attestation.require_eab"}));

  // The closing sentences differ between the schemas: the resource says when a block is required,
  // the data source when it is populated.
  const std::string jwk = schema_.Find("jwk")->markdown_description;
  EXPECT_NE(jwk.find("that uses public-key cryptography to sign and validate a JSON Web Token (JWT). This object is "
                     "required when type is `JWK` and is otherwise ignored."),
            std::string::npos)
      << jwk;
  EXPECT_EQ(jwk.rfind("[provisioner](", 0), 0u);
  const std::string oidc = ds_schema_.Find("oidc")->markdown_description;
  EXPECT_NE(oidc.find("that trusts an OAuth provider's ID tokens for authentication. This object is populated when "
                      "type is `OIDC`."),
            std::string::npos)
      << oidc;
  const std::string attest = schema_.Find("acme_attestation")->markdown_description;
  EXPECT_NE(attest.find(" This object is required when type is `ACME_ATTESTATION` and is otherwise ignored."),
            std::string::npos);
  // The data source computes everything but its lookup attributes.
  const tf::Attribute* id = ds_schema_.Find("id");
  EXPECT_TRUE(id->optional && !id->computed);
  EXPECT_TRUE(ds_schema_.Find("authority_id")->required);
  EXPECT_TRUE(ds_schema_.Find("claims")->computed && ds_schema_.Find("claims")->attributes[0].computed);
  EXPECT_TRUE(ds_schema_.Find("acme")->attributes[2].computed && !ds_schema_.Find("acme")->attributes[2].default_bool);
}

TEST(ClaimsModelTest, IsEmpty) {
  // Empty means that no field is set at all. Each model below sets a single field to a value that
  // is easily mistaken for nothing: a known false, an unknown and a known empty string. All three
  // must count as set.
  ClaimsModel none;
  EXPECT_TRUE(none.IsEmpty());
  ClaimsModel f;
  f.disable_renewal = tf::Bool::Of(false);
  EXPECT_FALSE(f.IsEmpty());
  ClaimsModel u;
  u.max_host_ssh_cert_duration = tf::String::Unknown();
  EXPECT_FALSE(u.IsEmpty());
  ClaimsModel e;
  e.default_host_ssh_cert_duration = tf::String::Of("");
  EXPECT_FALSE(e.IsEmpty());
}

TEST(JWKTest, Validate) {
  struct Case {
    std::string key;
    const char* error;  // "" when valid
  };
  json off_curve = kP256;
  off_curve["y"] = "J7To2522GDNUCHoX9JR6wrVyoB08RNM7yzStNvd6wBg";
  json p256_short = kP256;
  // One character less: 43 characters carry 258 bits and give 32 bytes, 42 carry 252 bits and give
  // 31 with 4 bits left over. The decoder has to let those bits pass, otherwise the length error
  // would not be reached.
  p256_short["x"] = "70YEztgBX1ZrU6moFRGSj0KBDB23L61r11EAAeWgQi";
  // One error is reported for each key, which shows the order of the checks. The P-192 key has
  // coordinates of one byte, yet the curve is named; the key with the padded x has no y, yet the
  // encoding of x is named. An empty member differs from a missing one, as for "n". The plus sign
  // and the slash in "a+b/" belong to plain base64, not to the URL form.
  const std::vector<Case> cases = {
      {kP256Pretty, ""},
      {R"({"kty":"EC","crv":"P-384","x":"FiPwCZjqNUOsi8m1NWdSfgDbFTg8ynUb67nPHczfbSe3ZgPIAIzNKc4D_LJr75wh",)"
       R"("y":"4DXjOzTmLSlsUmW6gQtu7CL57dZsJp3ytIWmfHY2CeIcKm3jkLv4vvbva2J9jYdM","kid":"a","use":"sig"})",
       ""},
      {R"({"kty":"EC","crv":"P-521","x":"ASCHNgKb3biV7INJ8E5JFCfA-hm9sfPXE1abH2yLCWuRDmI3dY83r3B75AM2fCkA12vGUWVYHUJ9r0Bd4r04lD4P",)"
       R"("y":"AYZQtRg7-9qNXSYBPjYuAy7uU6eeCy8V6c7BAJIypEgvSVDJEDH6ya7Tt-2asmULoJGoh_1NopmJXQG_dVcsNvz6"})",
       ""},
      {R"({"kty":"RSA","n":"0vx7agoebGcQSuuPiLJXZptN9nndrQmbXEps2aiAFbWhM78LhWx4cbbfAAtVT86zwu1RK7aPFFxuhDR1L6tSoc_BJECP",)"
       R"("e":"AQAB","alg":"RS256"})",
       ""},
      {R"({"kty":"OKP","crv":"Ed25519","x":"QgL51dLBIdjs63dAOvFt8NyP9W1fuXk5g0FHaJajsnU"})", ""},
      {R"({"kty":"OKP","crv":"X25519","x":"QgL51dLBIdjs63dAOvFt8NyP9W1fuXk5g0FHaJajsnU"})", ""},
      {R"({"kty":"oct","k":"GawgguFyGrWKav7AX4VKUg"})", ""},
      {"", "invalid JSON Web Key: unexpected end of JSON input"},
      {"[1]", "invalid JSON Web Key: not a JSON object"},
      {R"({"kty":1})", R"(invalid JSON Web Key: "kty" must be a string)"},
      {R"({"kty":"DSA"})", R"(invalid JSON Web Key: unsupported key type "DSA")"},
      {off_curve.dump(), "invalid JSON Web Key: the point is not on the curve P-256"},
      {p256_short.dump(), R"(invalid JSON Web Key: "x" must be 32 bytes, not 31)"},
      {R"({"kty":"EC","crv":"P-192","x":"AA","y":"AA"})", R"(invalid JSON Web Key: unsupported EC curve "P-192")"},
      {R"({"kty":"EC","crv":"P-256","x":"70YEztgBX1ZrU6moFRGSj0KBDB23L61r11EAAeWgQi0="})",
       R"(invalid JSON Web Key: "x" is not unpadded base64url)"},
      {R"({"kty":"EC","crv":"P-256","x":"70YEztgBX1ZrU6moFRGSj0KBDB23L61r11EAAeWgQi0"})",
       R"(invalid JSON Web Key: "y" is missing)"},
      {R"({"kty":"RSA","n":"AQAB"})", R"(invalid JSON Web Key: "e" is missing)"},
      {R"({"kty":"RSA","n":"","e":"AQAB"})", R"(invalid JSON Web Key: "n" is empty)"},
      {R"({"kty":"OKP","crv":"Ed448","x":"AA"})", R"(invalid JSON Web Key: unsupported OKP curve "Ed448")"},
      {R"({"kty":"oct"})", R"(invalid JSON Web Key: "k" is missing)"},
      {R"({"kty":"oct","k":"a+b/"})", R"(invalid JSON Web Key: "k" is not unpadded base64url)"},
      {R"({"kty":"oct","k":"AQ","key_ops":"sign"})", R"(invalid JSON Web Key: "key_ops" must be an array of strings)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    base::Status st = ValidateJWK(c.key);
    if (std::string(c.error).empty()) {
      EXPECT_TRUE(st.ok()) << st.error().message;
    } else {
      // Ends the test if the key was accepted, because the next line reads the error.
      ASSERT_FALSE(st.ok());
      EXPECT_EQ(st.error().message, c.error);
    }
  }
}

}  // namespace
}  // namespace kestrelon::provider::provisioner
