// The authority resource and data source against a scripted transport:
// request bodies as sent, state after each reply, and the diagnostics users
// see when the platform or the network fails.
#include <gtest/gtest.h>

#include <functional>

#include "provider/authority/data_source.h"
#include "provider/authority/model.h"
#include "provider/authority/resource.h"
#include "resource_fixture.h"

namespace kestrelon::provider::authority {
namespace {

using test_support::ChildType;
using test_support::FailureCase;
using test_support::FakeDoer;
using test_support::Obj;
using test_support::Op;
using test_support::Str;
using test_support::Strings;
using test_support::Summaries;
using test_support::TypeAt;
using tf::Value;

// For the tests that build a Resource or DataSource by hand and so must pass a context themselves;
// the fixture's own helpers are called without one.
const tf::Context kCtx = tf::Context::Background();
// The same id is spelled out inside kReply and the replies of the Read tests, so a new value has
// to be changed there too. Stored() and the URL checks take it from here.
constexpr const char* kID = "5b7e2a4c-1f3d-4c8e-9a6b-2d0f1e3c4b5a";
// The name has to equal the one in Planned(), since Create turns down a reply for another name.
// The createdAt value has both a fraction and a +02:00 offset, so one reply shows that the first
// is dropped and the second kept.
constexpr const char* kReply = R"({"id":"5b7e2a4c-1f3d-4c8e-9a6b-2d0f1e3c4b5a","name":"my-ca","type":"devops",)"
                               R"("domain":"my-ca.local.ca.kestrelon.test","fingerprint":"ab12","root":"PEM",)"
                               R"("createdAt":"2023-11-01T10:00:00.123+02:00","adminEmails":["admin@example.com"]})";

// Adds authority values to the shared fixture, which supplies the schemas, the scripted transport
// `doer_` and one helper per operation. The helpers are public because the case lambdas reach them
// through an AuthorityTest&, and a test body, being in a derived class, could not use protected
// members that way.
class AuthorityTest : public test_support::ResourceFixture<Resource, DataSource> {
 public:
  // Read from the schema, so issuer values follow it when attributes are added. It serves for
  // intermediate_issuer as well, because MetadataAndSchema checks that both blocks have the same
  // type.
  tf::Type Issuer() { return TypeAt(schema_, "root_issuer"); }

  // A planned authority; `edit` changes attributes before it is built.
  Value Planned(const std::function<void(std::map<std::string, Value>&)>& edit = nullptr) {
    // The values that the platform computes are unknown, as they are in a plan before the first
    // create. active_revocation and both issuers are left out, and the tests count on them being
    // null unless an edit sets them.
    std::map<std::string, Value> attrs = {
        {"id", Value::Unknown(tf::Type::String())},
        {"name", Str("my-ca")},
        {"type", Str("devops")},
        {"subdomain", Str("my-ca")},
        {"domain", Value::Unknown(tf::Type::String())},
        {"fingerprint", Value::Unknown(tf::Type::String())},
        {"root", Value::Unknown(tf::Type::String())},
        {"created_at", Value::Unknown(tf::Type::String())},
        {"admin_emails", Strings({"admin@example.com"})},
    };
    // Runs while the attributes are still a plain map, so an edit can replace an entry or add one
    // that is missing above. The default nullptr makes an empty function, which must not be
    // called.
    if (edit) edit(attrs);
    return Obj(schema_.ObjectType(), attrs);
  }

  // The id is all that a data source config supplies; each other attribute there is not required.
  tf::ReadDataSourceResponse ReadData(const std::string& id) { return ReadDataSource({{"id", Str(id)}}); }
  // The state that a create answered with kReply would leave: the same computed values, with
  // created_at already without its fraction. Read, Update and Delete tests start from it.
  Value Stored() {
    return Planned([](auto& a) {
      a["id"] = Str(kID);
      a["domain"] = Str("my-ca.local.ca.kestrelon.test");
      a["fingerprint"] = Str("ab12");
      a["root"] = Str("PEM");
      a["created_at"] = Str("2023-11-01T10:00:00+02:00");
    });
  }
};

// Follows a path of attribute names down from `v`: {"root_issuer", "name"} goes to the issuer
// block first and then to its name. The result is null if a step is absent, but callers
// dereference it at once, so a path has to name attributes that the value has. `v` must outlive
// the result.
const Value* At(const Value& v, std::initializer_list<const char*> path) {
  const Value* cur = &v;
  for (const char* step : path) {
    cur = cur->Attribute(step);
    // Has to come before the next step, which would otherwise look up an attribute through a null
    // pointer.
    if (!cur) return nullptr;
  }
  return cur;
}

// ---- Create: the body sent ---------------------------------------------

TEST_F(AuthorityTest, CreateSendsBody) {
  // `edit` is handed the fixture so that a case can ask it for issuer types without capturing
  // anything. `body` is the whole expected JSON, written with its keys in alphabetical order at
  // every level.
  struct Case {
    const char* name;
    std::function<void(AuthorityTest&, std::map<std::string, Value>&)> edit;
    const char* body;
  };
  const std::vector<Case> cases = {
      {"no issuer blocks, no revocation", nullptr,
       R"({"adminEmails":["admin@example.com"],"name":"my-ca",)"
       R"("subdomain":"my-ca","type":"devops"})"},
      {"revocation false is sent", [](auto&, auto& a) { a["active_revocation"] = Value::Bool(false); },
       R"({"activeRevocation":false,"adminEmails":["admin@example.com"],"name":"my-ca",)"
       R"("subdomain":"my-ca","type":"devops"})"},
      {"issuer without length or duration",
       [](AuthorityTest& t, auto& a) {
         // Neither a path length nor a duration is set, yet the two differ in the body: the length
         // goes out as "maxPathLength":0, while the duration key is left out.
         a["root_issuer"] = Obj(t.Issuer(), {{"name", Str("Root")}, {"key_version", Str("EC_SIGN_P256_SHA256")}});
       },
       R"({"adminEmails":["admin@example.com"],"name":"my-ca",)"
       R"("rootIssuer":{"keyVersion":"EC_SIGN_P256_SHA256","maxPathLength":0,"name":"Root"},)"
       R"("subdomain":"my-ca","type":"devops"})"},
      {"issuer with everything; empty set still sent",
       [](AuthorityTest& t, auto& a) {
         tf::Type issuer = t.Issuer();
         // Set but empty values are not the same as unset ones: the empty permitted_dns_domains
         // goes out as [] and the empty country as "", while the constraint and subject attributes
         // not named here do not appear in the body.
         a["intermediate_issuer"] = Obj(
             issuer,
             {{"name", Str("Int")},
              {"key_version", Str("EC_SIGN_P384_SHA384")},
              {"duration", Str("8760h")},
              {"max_path_length", Value::Int64(1)},
              {"name_constraints",
               Obj(ChildType(issuer, "name_constraints"), {{"critical", Value::Bool(true)},
                                                           {"permitted_dns_domains", Strings({})},
                                                           {"excluded_ip_ranges", Strings({"10.0.0.0/8"})}})},
              {"subject", Obj(ChildType(issuer, "subject"), {{"common_name", Str("Int CA")}, {"country", Str("")}})}});
       },
       R"({"adminEmails":["admin@example.com"],)"
       R"("intermediateIssuer":{"duration":"8760h","keyVersion":"EC_SIGN_P384_SHA384","maxPathLength":1,)"
       R"("name":"Int","nameConstraints":{"critical":true,"excludedIPRanges":["10.0.0.0/8"],)"
       R"("permittedDNSDomains":[]},"subject":{"commonName":"Int CA","country":""}},)"
       R"("name":"my-ca","subdomain":"my-ca","type":"devops"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The transport is shared by all rounds and keeps every request it saw. Without this the
    // second case would find two requests where exactly one is expected.
    doer_->requests.clear();
    doer_->Reply(201, kReply);
    auto resp = Create(Planned([&](auto& a) {
      // The first case has no edit, and calling an empty std::function throws.
      if (c.edit) c.edit(*this, a);
    }));
    ASSERT_FALSE(resp.diagnostics.HasError()) << Summaries(resp.diagnostics);
    // A fatal failure inside a helper only returns from that helper. The wrapper makes it end this
    // test too, so later cases do not run on after a wrong request.
    ASSERT_NO_FATAL_FAILURE(
        test_support::ExpectOneRequest(*doer_, "POST", "https://kestrelon.test/api/authorities", c.body));
  }
}

// A set that is still unknown cannot be turned into a list of addresses for the body. Create has
// to stop at that conversion, before the transport is used and before any state is written.
TEST_F(AuthorityTest, CreateWithUnknownSetSendsNothing) {
  auto resp = Create(Planned([](auto& a) { a["admin_emails"] = Value::Unknown(tf::Type::Set(tf::Type::String())); }));
  ASSERT_EQ(resp.diagnostics.size(), 1u);
  EXPECT_EQ(resp.diagnostics[0].summary, "Value Conversion Error");
  EXPECT_TRUE(doer_->requests.empty());
  EXPECT_FALSE(resp.state.WasSet());
}

// ---- Create: the state written -------------------------------------------

TEST_F(AuthorityTest, CreateStoresReply) {
  struct Case {
    const char* name;
    const char* reply;
    const char* fingerprint;
    const char* root;
    const char* created_at;
  };
  // The second reply lacks three keys, and the state still gets known values for them: empty
  // strings for fingerprint and root, and the year 1 zero time for created_at. No computed
  // attribute may stay unknown after a create.
  const std::vector<Case> cases = {
      {"full reply, fraction dropped, offset kept", kReply, "ab12", "PEM", "2023-11-01T10:00:00+02:00"},
      {"no fingerprint, root or createdAt", R"({"id":"x-1","name":"my-ca","type":"advanced","domain":"d.e"})", "", "",
       "0001-01-01T00:00:00Z"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    doer_->Reply(201, c.reply);
    auto resp = Create(Planned([](auto& a) { a["active_revocation"] = Value::Bool(true); }));
    ASSERT_FALSE(resp.diagnostics.HasError()) << Summaries(resp.diagnostics);
    const Value& s = resp.state.Raw();
    // The id and domain differ between the two replies, so their expected values are taken from
    // the reply itself instead of from more columns.
    auto reply = nlohmann::json::parse(c.reply);
    EXPECT_EQ(*At(s, {"id"}), Str(reply["id"]));
    EXPECT_EQ(*At(s, {"domain"}), Str(reply["domain"]));
    EXPECT_EQ(*At(s, {"fingerprint"}), Str(c.fingerprint));
    EXPECT_EQ(*At(s, {"root"}), Str(c.root));
    EXPECT_EQ(*At(s, {"created_at"}), Str(c.created_at));
    // What the user planned stays as planned, whatever the reply says.
    EXPECT_EQ(*At(s, {"name"}), Str("my-ca"));
    // Neither reply has an activeRevocation key, so this true can only come from the plan.
    EXPECT_EQ(*At(s, {"active_revocation"}), Value::Bool(true));
    EXPECT_TRUE(At(s, {"root_issuer"})->IsNull());
  }
}

// ---- Read: refreshing and import -----------------------------------------

TEST_F(AuthorityTest, ReadKeepsWhatTheReplyLeavesOut) {
  // Each case pairs a prior state with a reply and gives the three attributes whose result depends
  // on both. The values that come out the same in every case are checked in the loop.
  struct Case {
    const char* name;
    std::function<void(AuthorityTest&, std::map<std::string, Value>&)> prior;  // edits the stored state
    const char* reply;
    Value active_revocation;
    Value admin_emails;
    const char* subdomain;
  };
  const Value null_bool = Value::Null(tf::Type::Bool());
  const Value null_set = Value::Null(tf::Type::Set(tf::Type::String()));
  // For active_revocation the prior value decides what a false means. Over a prior true it is
  // stored as false, so the change shows up; over a prior null it stays null, because a stored
  // false would differ from a config that leaves the attribute out, and that attribute is marked
  // kRequiresReplace. A missing key gives null even over a prior true.
  const std::vector<Case> cases = {
      {"reply false over prior true", [](auto&, auto& a) { a["active_revocation"] = Value::Bool(true); },
       R"({"id":"5b7e2a4c-1f3d-4c8e-9a6b-2d0f1e3c4b5a","name":"my-ca","type":"devops","domain":"my-ca.x","activeRevocation":false,"adminEmails":["admin@example.com"]})",
       Value::Bool(false), Strings({"admin@example.com"}), "my-ca"},
      {"no key over prior true", [](auto&, auto& a) { a["active_revocation"] = Value::Bool(true); },
       R"({"id":"5b7e2a4c-1f3d-4c8e-9a6b-2d0f1e3c4b5a","name":"my-ca","type":"devops","domain":"my-ca.x","adminEmails":["admin@example.com"]})",
       null_bool, Strings({"admin@example.com"}), "my-ca"},
      {"false over prior null stays null", nullptr,
       R"({"id":"5b7e2a4c-1f3d-4c8e-9a6b-2d0f1e3c4b5a","name":"my-ca","type":"devops","domain":"my-ca.x","activeRevocation":false,"adminEmails":["admin@example.com"]})",
       null_bool, Strings({"admin@example.com"}), "my-ca"},
      {"no emails over prior set gives null (plans a replacement)", nullptr,
       R"({"id":"5b7e2a4c-1f3d-4c8e-9a6b-2d0f1e3c4b5a","name":"my-ca","type":"devops","domain":"my-ca.x"})", null_bool,
       null_set, "my-ca"},
      {"kept subdomain is not derived again", [](auto&, auto& a) { a["subdomain"] = Str("mine"); },
       R"({"id":"5b7e2a4c-1f3d-4c8e-9a6b-2d0f1e3c4b5a","name":"my-ca","type":"devops","domain":"other.x","adminEmails":["b@x"]})",
       null_bool, Strings({"b@x"}), "mine"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    doer_->Reply(200, c.reply);
    auto resp = Read(Planned([&](auto& a) {
      a["id"] = Str(kID);
      // Stale markers: no reply here has a fingerprint or createdAt, so the "" and the zero time
      // expected below show that Read overwrites old values even when the reply omits the key.
      for (auto k : {"domain", "fingerprint", "root", "created_at"}) a[k] = Str("old");
      a["root_issuer"] = Obj(Issuer(), {{"name", Str("Root")}, {"key_version", Str("EC_SIGN_P256_SHA256")}});
      // Comes last so that a case can override anything set above, as the one with subdomain
      // "mine" does.
      if (c.prior) c.prior(*this, a);
    }));
    ASSERT_FALSE(resp.diagnostics.HasError()) << Summaries(resp.diagnostics);
    const Value& s = resp.state.Raw();
    EXPECT_EQ(*At(s, {"active_revocation"}), c.active_revocation);
    EXPECT_EQ(*At(s, {"admin_emails"}), c.admin_emails);
    // In the last case the domain is "other.x", which would give "other" if the subdomain were
    // worked out afresh; the stored "mine" has to win.
    EXPECT_EQ(*At(s, {"subdomain"}), Str(c.subdomain));
    EXPECT_EQ(*At(s, {"id"}), Str(kID));
    EXPECT_EQ(*At(s, {"fingerprint"}), Str(""));
    EXPECT_EQ(*At(s, {"created_at"}), Str("0001-01-01T00:00:00Z"));
    EXPECT_EQ(*At(s, {"root_issuer", "name"}), Str("Root"));  // never read back
  }
  // Looks at the last round's request only; the transport is not cleared between rounds here.
  EXPECT_EQ(doer_->requests.back().method, "GET");
  EXPECT_EQ(doer_->requests.back().url, std::string("https://kestrelon.test/api/authorities/") + kID);
}

// After an import there are no earlier values to keep, so Read must fill in from the reply what it
// otherwise leaves as stored, such as the name and the subdomain.
TEST_F(AuthorityTest, ReadAfterImport) {
  struct Case {
    const char* reply;
    const char* subdomain;
    Value active_revocation;
    Value admin_emails;
  };
  // The subdomain is the domain up to its first dot: "a.b.c" gives "a", "solo" has no dot and is
  // taken whole, and an empty domain gives an empty subdomain. A false revocation and an empty or
  // missing email list all become null, while a true is kept.
  const std::vector<Case> cases = {
      {R"({"id":"5b7e2a4c-1f3d-4c8e-9a6b-2d0f1e3c4b5a","name":"n","type":"advanced","domain":"a.b.c","activeRevocation":true,"adminEmails":["x@y"]})",
       "a", Value::Bool(true), Strings({"x@y"})},
      {R"({"id":"5b7e2a4c-1f3d-4c8e-9a6b-2d0f1e3c4b5a","name":"n","type":"advanced","domain":"solo","activeRevocation":false,"adminEmails":[]})",
       "solo", Value::Null(tf::Type::Bool()), Value::Null(tf::Type::Set(tf::Type::String()))},
      {R"({"id":"5b7e2a4c-1f3d-4c8e-9a6b-2d0f1e3c4b5a","name":"n","type":"advanced","domain":""})", "",
       Value::Null(tf::Type::Bool()), Value::Null(tf::Type::Set(tf::Type::String()))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply);
    // Imported anew in each round, since a state left by the round before would already have a
    // subdomain, and Read would keep that one.
    auto imported = Import(kID);
    ASSERT_FALSE(imported.diagnostics.HasError());
    doer_->Reply(200, c.reply);
    auto resp = Read(imported.state.Raw());
    ASSERT_FALSE(resp.diagnostics.HasError()) << Summaries(resp.diagnostics);
    const Value& s = resp.state.Raw();
    EXPECT_EQ(*At(s, {"id"}), Str(kID));
    EXPECT_EQ(*At(s, {"name"}), Str("n"));
    EXPECT_EQ(*At(s, {"type"}), Str("advanced"));
    EXPECT_EQ(*At(s, {"subdomain"}), Str(c.subdomain));
    EXPECT_EQ(*At(s, {"active_revocation"}), c.active_revocation);
    EXPECT_EQ(*At(s, {"admin_emails"}), c.admin_emails);
    EXPECT_TRUE(At(s, {"root_issuer"})->IsNull());
    EXPECT_TRUE(At(s, {"intermediate_issuer"})->IsNull());
  }
}

// ---- Failures of each operation -------------------------------------------

TEST_F(AuthorityTest, FailuresReportAndLeaveStateAlone) {
  // Messages for an existing authority quote its id. Those for Create quote the name instead, as
  // there is no id yet.
  const std::string id_display = std::string("\"") + kID + "\"";  // "<id>"
  // A transport error or an unusable body is reported as a client error, an unexpected status as a
  // response error with the request id. The response detail uses the "message" from the JSON, or
  // the raw body when it is not JSON, as with "upstream timeout". Some expected details stop
  // short, as in `the reply has no "name`, so they stand for part of the full text.
  const std::vector<FailureCase> cases = {
      {Op::kCreate, [](FakeDoer& d) { d.Fail("dial tcp: connection refused"); }, "Kestrelon API Client Error",
       R"(Failed to create authority "my-ca": dial tcp: connection refused)"},
      {Op::kCreate, [](FakeDoer& d) { d.Reply(500, R"({"message":"boom"})", "rid-7"); }, "Kestrelon API Response Error",
       R"(Request "rid-7" received status 500: boom)"},
      {Op::kCreate, [](FakeDoer& d) { d.Reply(502, "upstream timeout", ""); }, "Kestrelon API Response Error",
       R"(Request "" received status 502: upstream timeout)"},
      {Op::kCreate, [](FakeDoer& d) { d.Reply(201, "<html>"); }, "Kestrelon API Client Error",
       "Failed to unmarshal authority \"my-ca\": "},
      // A reply for another authority, or one without a name: nothing is written.
      {Op::kCreate, [](FakeDoer& d) { d.Reply(201, R"({"id":"x-1","name":"other","type":"devops"})"); },
       "Kestrelon API Client Error", R"(Failed to unmarshal authority "my-ca": the reply is for name "other", not)"},
      {Op::kCreate, [](FakeDoer& d) { d.Reply(201, R"({"id":"x-1","type":"devops"})"); }, "Kestrelon API Client Error",
       R"(Failed to unmarshal authority "my-ca": the reply has no "name)"},
      {Op::kRead, [](FakeDoer& d) { d.Fail("EOF"); }, "Kestrelon API Client Error",
       "Failed to read authority " + id_display + ": EOF"},
      {Op::kRead, [](FakeDoer& d) { d.Reply(500, R"({"message":"boom"})", "rid-8"); }, "Kestrelon API Response Error",
       R"(Request "rid-8" received status 500: boom)"},
      {Op::kRead, [](FakeDoer& d) { d.Reply(200, "not json"); }, "Kestrelon API Client Error",
       "Failed to unmarshal authority " + id_display + ": "},
      {Op::kDelete, [](FakeDoer& d) { d.Fail("EOF"); }, "Kestrelon API Client Error",
       "Failed to delete authority " + id_display + ": EOF"},
      {Op::kDelete, [](FakeDoer& d) { d.Reply(404, R"({"message":"not found"})", "rid-9"); },
       "Kestrelon API Response Error",
       "Request \"rid-9\" received status 404 deleting authority " + id_display + ": not found"},
      {Op::kDelete, [](FakeDoer& d) { d.Reply(500, "", ""); }, "Kestrelon API Response Error",
       "Request \"\" received status 500 deleting authority " + id_display + ": "},
      {Op::kDataRead, [](FakeDoer& d) { d.Fail("EOF"); }, "Kestrelon API Client Error",
       R"(Failed to read authority "abc": EOF)"},
      {Op::kDataRead, [](FakeDoer& d) { d.Reply(404, R"({"message":"no such authority"})", "rid-1"); },
       "Kestrelon API Response Error",
       R"(Request "rid-1" received status 404 reading authority "abc": no such authority)"},
      {Op::kDataRead, [](FakeDoer& d) { d.Reply(200, "[]"); }, "Kestrelon API Client Error",
       R"(Failed to unmarshal authority "abc": )"},
  };
  // The inputs have to fit the texts above: the planned value supplies "my-ca", the stored ones
  // kID, and the data source config "abc". The callback adds that a diagnostic must be an error
  // and not a warning.
  test_support::ExpectFailures(*doer_, cases, Operations(Planned(), Stored(), Stored(), {{"id", Str("abc")}}),
                               [](const tf::Diagnostic& d) { EXPECT_EQ(d.severity, tf::Severity::kError); });
}

// A 404 means different things to the two operations: Read takes it as the authority being gone,
// while Delete reports it as an error, as the failure cases show. Here Delete gets the 204 that
// counts as success.
TEST_F(AuthorityTest, NotFoundRemovesOnReadOnly) {
  doer_->Reply(404, R"({"message":"authority not found"})");
  auto read = Read(Stored());
  EXPECT_TRUE(read.diagnostics.empty()) << Summaries(read.diagnostics);
  // Tells a removal from a failure. A failed Read leaves the state unwritten, whereas here it is
  // written, with a null value that drops the resource.
  EXPECT_TRUE(read.state.WasSet());
  EXPECT_TRUE(read.state.Raw().IsNull());

  doer_->Reply(204, "");
  auto deleted = Delete(Stored());
  EXPECT_TRUE(deleted.diagnostics.empty()) << Summaries(deleted.diagnostics);
  EXPECT_EQ(doer_->requests.back().method, "DELETE");
  EXPECT_EQ(doer_->requests.back().url, std::string("https://kestrelon.test/api/authorities/") + kID);
}

// Every attribute a user can set is marked kRequiresReplace, so a change is planned as a new
// authority. Update therefore only answers with an error, and must not send a request.
TEST_F(AuthorityTest, UpdateIsRefused) {
  auto resp = Update(Stored(), Stored());
  ASSERT_EQ(resp.diagnostics.size(), 1u);
  EXPECT_EQ(resp.diagnostics[0].summary, "Update not supported");
  EXPECT_EQ(resp.diagnostics[0].detail, "All changes require replacement");
  EXPECT_TRUE(doer_->requests.empty());
}

// ---- Data source -----------------------------------------------------------

TEST_F(AuthorityTest, DataSourceFillsEveryComputedValue) {
  struct Case {
    const char* reply;
    Value active_revocation;
    Value admin_emails;
    const char* fingerprint;
  };
  // Unlike the resource, the data source has no prior value or config to agree with, so missing
  // keys become plain values: revocation false and an empty set of emails, where the resource
  // would store null.
  const std::vector<Case> cases = {
      {R"({"id":"abc","name":"n","type":"managed","domain":"d.x","createdAt":"2024-02-03T04:05:06Z"})",
       Value::Bool(false), Strings({}), ""},
      {R"({"id":"abc","name":"n","type":"managed","domain":"d.x","createdAt":"2024-02-03T04:05:06Z",)"
       R"("activeRevocation":true,"adminEmails":["a@x","b@x"],"fingerprint":"ff"})",
       Value::Bool(true), Strings({"a@x", "b@x"}), "ff"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply);
    doer_->Reply(200, c.reply);
    auto resp = ReadData("abc");
    ASSERT_FALSE(resp.diagnostics.HasError()) << Summaries(resp.diagnostics);
    const Value& s = resp.state.Raw();
    EXPECT_EQ(*At(s, {"id"}), Str("abc"));  // as configured, not the reply's
    EXPECT_EQ(*At(s, {"name"}), Str("n"));
    EXPECT_EQ(*At(s, {"type"}), Str("managed"));
    EXPECT_EQ(*At(s, {"domain"}), Str("d.x"));
    EXPECT_EQ(*At(s, {"created_at"}), Str("2024-02-03T04:05:06Z"));
    EXPECT_EQ(*At(s, {"fingerprint"}), Str(c.fingerprint));
    EXPECT_EQ(*At(s, {"root"}), Str(""));
    EXPECT_EQ(*At(s, {"active_revocation"}), c.active_revocation);
    EXPECT_EQ(*At(s, {"admin_emails"}), c.admin_emails);
  }
}

// ---- Configure, Metadata and Schema -----------------------------------------

TEST(AuthorityConfigure, ProviderData) {
  struct Case {
    bool resource;
    tf::ProviderData data;
    const char* summary;  // empty: no diagnostic
  };
  // Empty provider data is accepted without a word by both kinds. The int 42 stands for data of
  // the wrong type, which gives "got: int" in the detail; the two kinds word the summary
  // differently but share that detail.
  const std::vector<Case> cases = {
      {true, {}, ""},
      {false, {}, ""},
      {true, tf::ProviderData(42), "Unexpected Resource Configure Type"},
      {false, tf::ProviderData(42), "Get Kestrelon API client from provider"},
  };
  for (const auto& c : cases) {
    // The std::string is needed because two plain literals cannot be joined with +.
    SCOPED_TRACE(std::string(c.resource ? "resource " : "data source ") + c.summary);
    tf::ConfigureResponse resp;
    if (c.resource) {
      Resource r;
      r.Configure(kCtx, {c.data}, resp);
    } else {
      DataSource d;
      d.Configure(kCtx, {c.data}, resp);
    }
    if (*c.summary == '\0') {
      EXPECT_TRUE(resp.diagnostics.empty());
      continue;
    }
    ASSERT_EQ(resp.diagnostics.size(), 1u);
    EXPECT_EQ(resp.diagnostics[0].summary, c.summary);
    EXPECT_EQ(resp.diagnostics[0].detail,
              "Expected *v20231101.Client, got: int. Please report this issue to the provider developers.");
  }
}

// Built by hand and never given to Configure, so the resource has no client. Read has to report
// that as an error rather than use the absent client.
TEST(AuthorityConfigure, UnconfiguredOperationsFailCleanly) {
  Resource r;
  tf::SchemaResponse s;
  r.Schema(kCtx, {}, s);
  Value state = Obj(s.schema.ObjectType(), {{"id", Str("abc")}});
  // Starting with a prior state does not count as writing one: WasSet() turns true only when the
  // operation itself stores something. Both states point at `s.schema`, so `s` has to outlive
  // them.
  tf::ReadResponse resp{tf::State(&s.schema, state), {}};
  r.Read(kCtx, {tf::State(&s.schema, state)}, resp);
  EXPECT_TRUE(resp.diagnostics.HasError());
  EXPECT_FALSE(resp.state.WasSet());
}

TEST_F(AuthorityTest, MetadataAndSchema) {
  // The argument must have no effect on the result; both kinds share one type name.
  const auto [resource_type, data_source_type] = TypeNames("ignored");
  EXPECT_EQ(resource_type, "kestrelon_authority");
  EXPECT_EQ(data_source_type, "kestrelon_authority");

  using PM = tf::PlanModifier;
  // Compared as a vector, so the order counts as well as the contents.
  const std::vector<PM> keep_replace = {PM::kUseStateForUnknown, PM::kRequiresReplace};
  struct Case {
    const char* name;
    // The rows below give these three flags by position, so keep this order.
    bool required, optional, computed;
    std::vector<PM> modifiers;
  };
  const std::vector<Case> cases = {
      {"id", false, false, true, {PM::kUseStateForUnknown}},
      {"name", true, false, false, keep_replace},
      {"type", true, false, false, keep_replace},
      {"subdomain", true, false, false, keep_replace},
      {"domain", false, false, true, {}},
      {"fingerprint", false, false, true, {}},
      {"root", false, false, true, {}},
      {"created_at", false, false, true, {}},
      {"active_revocation", false, true, false, keep_replace},
      {"admin_emails", true, false, false, keep_replace},
      {"intermediate_issuer", false, true, false, keep_replace},
      {"root_issuer", false, true, false, keep_replace},
  };
  // Looking up the listed names cannot reveal an extra attribute. The size check does: anything
  // added to the schema fails here until it has a row above.
  ASSERT_EQ(schema_.attributes.size(), cases.size());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const tf::Attribute* a = schema_.Find(c.name);
    // Fatal, because the checks that follow dereference `a`.
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->required, c.required);
    EXPECT_EQ(a->optional, c.optional);
    EXPECT_EQ(a->computed, c.computed);
    EXPECT_EQ(a->plan_modifiers, c.modifiers);
    EXPECT_FALSE(a->sensitive);
  }
  EXPECT_FALSE(schema_.markdown_description.empty());
  EXPECT_TRUE(schema_.Find("admin_emails")->markdown_description.empty());
  EXPECT_TRUE(schema_.Find("root_issuer")->markdown_description.empty());
  EXPECT_FALSE(schema_.Find("type")->markdown_description.empty());
  // Both issuer blocks carry the same attributes, none with a modifier.
  const tf::Attribute* root = schema_.Find("root_issuer");
  const tf::Attribute* inter = schema_.Find("intermediate_issuer");
  // Issuer() relies on this equality when a test uses the root block's type for an intermediate
  // issuer.
  EXPECT_EQ(root->ValueType(), inter->ValueType());
  for (const auto& child : root->attributes) {
    EXPECT_TRUE(child.plan_modifiers.empty()) << child.name;
    // Checks both directions at once: name and key_version must be required, and every other
    // attribute must not be. That is why the shortest issuer in the tests above sets just these
    // two.
    EXPECT_EQ(child.required, child.name == "name" || child.name == "key_version") << child.name;
  }
  // Fixed counts, so adding or removing a subject or constraint attribute has to be matched here.
  EXPECT_EQ(root->Child("subject")->attributes.size(), 10u);
  EXPECT_EQ(root->Child("name_constraints")->attributes.size(), 9u);
  for (const auto& a : ds_schema_.attributes) EXPECT_EQ(a.required, a.name == "id") << a.name;
}

}  // namespace
}  // namespace kestrelon::provider::authority
