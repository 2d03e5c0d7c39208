// The webhook resource and data source against a scripted transport: the
// create bodies of both server types, the secret the platform returns only
// once, the import ID, the webhook key of each request, and the failures
// (replies that are not the webhook asked for included).
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>

#include "provider/webhook/data_source.h"
#include "provider/webhook/model.h"
#include "provider/webhook/resource.h"
#include "resource_fixture.h"

namespace kestrelon::provider::webhook {
namespace {

using test_support::At;
using test_support::FailureCase;
using test_support::FakeDoer;
using test_support::Obj;
using test_support::Op;
using test_support::Str;
using test_support::Summaries;
using tf::Value;

// A null or unknown value carries a type, so the boolean attribute needs a null of its own,
// kNoBool, next to the one for texts.
const Value kNull = Value::Null(tf::Type::String());
const Value kUnknown = Value::Unknown(tf::Type::String());
const Value kNoBool = Value::Null(tf::Type::Bool());
constexpr const char* kAuthority = "4d7eb290-cd0f-4aa1-ba95-7caf4adf8fac";
constexpr const char* kHookID = "0b8f3c1e-59d2-4f6a-9e0c-1d2e3f4a5b6c";
// The collection URL, to which a create posts. Requests for one webhook add "/" and its key, so
// the parents here must stay those that Planned() and Stored() use by default.
const std::string kHooks =
    std::string("https://kestrelon.test/api/authorities/") + kAuthority + "/provisioners/p1/webhooks";

// A reply of the platform for hook1.
std::string Reply(const std::string& server_type, const std::string& extra = "") {
  // `extra` is pasted in before the closing brace, so it must be empty or start with a comma, as
  // in `,"secret":null`. Without it the reply has no secret, no credentials, no collection and no
  // disableTLSClientAuth, which is what the tests about left-out members rely on.
  return R"({"certType":"X509","id":")" + std::string(kHookID) + R"(","kind":"ENRICHING","name":"hook1",)" +
         R"("serverType":")" + server_type + R"(","url":"https://hooks.example/x")" + extra + "}";
}

class WebhookTest : public test_support::ResourceFixture<Resource, DataSource> {
 protected:
  // What the user may set; everything else as Terraform plans it.
  struct Settings {
    // Settings{} is thus an external webhook with nothing optional configured.
    std::string server_type = "EXTERNAL";
    std::string provisioner_id = "p1";
    // A url left out of the configuration is planned as unknown, not as null. The create body then
    // holds "url":"" instead of lacking the member, and the state takes its url from the reply.
    Value url = kUnknown;
    Value bearer_token = kNull;
    // Optional because a null block needs the object type from the schema, which a default here
    // cannot reach; Planned() puts in the typed null.
    std::optional<Value> basic_auth;  // null when unset
    Value disable_tls = kNoBool;
    Value collection_slug = kNull;
  };
  // Takes the object type from the schema, so the value fits the plan and can be compared with
  // what comes back in the state.
  Value BasicAuth(const char* user, const char* password) {
    return Obj(test_support::TypeAt(schema_, "basic_auth"), {{"username", Str(user)}, {"password", Str(password)}});
  }
  // The id and the secret are unknown, as the platform assigns them. The name must stay "hook1"
  // like the one in Reply(): a create refuses a reply for another name.
  Value Planned(const Settings& s) {
    return Obj(schema_.ObjectType(),
               {{"id", kUnknown},
                {"authority_id", Str(kAuthority)},
                {"provisioner_id", Str(s.provisioner_id)},
                {"name", Str("hook1")},
                {"kind", Str("ENRICHING")},
                {"cert_type", Str("X509")},
                {"server_type", Str(s.server_type)},
                {"url", s.url},
                {"secret", kUnknown},
                {"bearer_token", s.bearer_token},
                {"basic_auth", s.basic_auth.value_or(Value::Null(test_support::TypeAt(schema_, "basic_auth")))},
                {"disable_tls_client_auth", s.disable_tls},
                {"collection_slug", s.collection_slug}});
  }
  // The stored webhook; `id` "" is the state right after an import.
  Value Stored(const std::string& server_type = "EXTERNAL", Value secret = Str("s3cret"), Value id = Str(kHookID)) {
    // The bearer token "tok" appears in none of the scripted replies, so finding it in the state
    // after a read proves that it was kept from here.
    return Obj(schema_.ObjectType(), {{"id", std::move(id)},
                                      {"authority_id", Str(kAuthority)},
                                      {"provisioner_id", Str("p1")},
                                      {"name", Str("hook1")},
                                      {"kind", Str("ENRICHING")},
                                      {"cert_type", Str("X509")},
                                      {"server_type", Str(server_type)},
                                      {"url", Str("https://hooks.example/x")},
                                      {"secret", std::move(secret)},
                                      {"bearer_token", Str("tok")},
                                      {"disable_tls_client_auth", kNoBool}});
  }
};

// toAPI: optional texts go out whenever they are not null, so the planned
// (unknown) id and secret, and an unconfigured url, are empty texts; unset
// credentials and collection are absent.
TEST_F(WebhookTest, CreateBodies) {
  // `body` is the whole expected JSON, not just the members a row is about, so each row also shows
  // which members stay out.
  struct Case {
    const char* name;
    Settings settings;
    const char* body;
  };
  // Nothing is set here, yet the body still has an empty url, because the planned url is unknown
  // and not null. The TLS switch is null and stays out.
  Settings bare;
  Settings bearer;
  bearer.url = Str("https://hooks.example/x");
  bearer.bearer_token = Str("tok");
  // The three external rows cover the three states of this switch: true and false are both sent,
  // and null leaves the member out. An explicit false must not be treated as unset.
  bearer.disable_tls = Value::Bool(true);
  Settings basic;
  basic.url = Str("https://hooks.example/x");
  basic.basic_auth = BasicAuth("alice", "pw");
  basic.disable_tls = Value::Bool(false);
  Settings hosted;
  // No url is configured for this server type either, and it goes out as "" just as in the bare
  // external row.
  hosted.server_type = "HOSTED_ATTESTATION";
  hosted.collection_slug = Str("devices");
  const std::vector<Case> cases = {
      {"external, nothing optional", bare,
       R"({"certType":"X509","id":"","kind":"ENRICHING","name":"hook1","secret":"","serverType":"EXTERNAL","url":""})"},
      {"external with a bearer token", bearer,
       R"({"bearerToken":"tok","certType":"X509","disableTLSClientAuth":true,"id":"","kind":"ENRICHING",)"
       R"("name":"hook1","secret":"","serverType":"EXTERNAL","url":"https://hooks.example/x"})"},
      {"external with basic auth", basic,
       R"({"basicAuth":{"password":"pw","username":"alice"},"certType":"X509","disableTLSClientAuth":false,)"
       R"("id":"","kind":"ENRICHING","name":"hook1","secret":"","serverType":"EXTERNAL",)"
       R"("url":"https://hooks.example/x"})"},
      {"hosted attestation", hosted,
       R"({"certType":"X509","collectionSlug":"devices","id":"","kind":"ENRICHING","name":"hook1","secret":"",)"
       R"("serverType":"HOSTED_ATTESTATION","url":""})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The rows share one doer, and ExpectOneRequest below would otherwise also see the requests of
    // the rows before.
    doer_->requests.clear();
    doer_->Reply(201, Reply(c.settings.server_type));
    tf::Diagnostics diags = Create(Planned(c.settings)).diagnostics;
    ASSERT_FALSE(diags.HasError()) << Summaries(diags);
    // A fatal failure inside a helper ends just the helper. The macro carries it over to this
    // test, so that the loop stops as well.
    ASSERT_NO_FATAL_FAILURE(test_support::ExpectOneRequest(*doer_, "POST", kHooks, c.body));
  }
}

// The state after a create: identity, url and secret from the reply; the
// credentials and the collection from the plan, since no reply carries them.
TEST_F(WebhookTest, CreateState) {
  Settings s;
  s.url = Str("https://hooks.example/x");
  s.basic_auth = BasicAuth("alice", "pw");
  // The secret is added to the reply here because the plain Reply() has none.
  doer_->Reply(201, Reply("EXTERNAL", R"(,"secret":"c2VjcmV0")"));
  auto resp = Create(Planned(s));
  ASSERT_FALSE(resp.diagnostics.HasError()) << Summaries(resp.diagnostics);
  const Value& st = resp.state.Raw();
  // The plan held an unknown id, so a known one can come from the reply alone.
  EXPECT_EQ(At(st, "id"), Str(kHookID));
  EXPECT_EQ(At(st, "authority_id"), Str(kAuthority));
  EXPECT_EQ(At(st, "provisioner_id"), Str("p1"));
  EXPECT_EQ(At(st, "url"), Str("https://hooks.example/x"));
  EXPECT_EQ(At(st, "secret"), Str("c2VjcmV0"));
  // The reply has no basicAuth member. Building the state from the reply alone would lose the
  // block, and Terraform would report a result that differs from the plan.
  EXPECT_EQ(At(st, "basic_auth"), BasicAuth("alice", "pw"));
  EXPECT_EQ(At(st, "bearer_token"), kNull);
  EXPECT_EQ(At(st, "collection_slug"), kNull);
  // Neither the plan nor the reply has a value, and the resource leaves the attribute null. The
  // data source gives false for the same gap, as the end of WebhookKey shows.
  EXPECT_EQ(At(st, "disable_tls_client_auth"), kNoBool);

  Settings hosted;
  hosted.server_type = "HOSTED_ATTESTATION";
  hosted.collection_slug = Str("devices");
  // The reply names the collection "other" while the plan says "devices". The two differ on
  // purpose: with equal values the check below could not tell which of them was stored.
  doer_->Reply(201, Reply("HOSTED_ATTESTATION", R"(,"collectionSlug":"other")"));
  auto h = Create(Planned(hosted));
  ASSERT_FALSE(h.diagnostics.HasError()) << Summaries(h.diagnostics);
  // The planned secret was unknown and this reply has none, so the unknown must become null
  // without an error.
  EXPECT_EQ(At(h.state.Raw(), "secret"), kNull);
  EXPECT_EQ(At(h.state.Raw(), "collection_slug"), Str("devices"));
}

// An external webhook's create reply without its secret: the webhook exists,
// so it is stored, with a null secret rather than the plan's unknown one
// (which would leave it tainted).
TEST_F(WebhookTest, CreateReplyWithoutSecretStoresNull) {
  // A missing member and an explicit JSON null have to end in the same state.
  for (const char* extra : {"", R"(,"secret":null)"}) {
    SCOPED_TRACE(extra);
    doer_->Reply(201, Reply("EXTERNAL", extra));
    auto resp = Create(Planned(Settings{}));
    ASSERT_FALSE(resp.diagnostics.HasError()) << Summaries(resp.diagnostics);
    EXPECT_EQ(At(resp.state.Raw(), "secret"), kNull);
    // Looks at the whole state, not just the secret: the id and the url were unknown in this plan
    // too, and both must have been settled from the reply.
    EXPECT_FALSE(resp.state.Raw().ContainsUnknown());
  }
}

// Read keeps the stored secret only when the reply lacks one and the server
// type is exactly "EXTERNAL"; credentials always stay as stored.
TEST_F(WebhookTest, SecretAcrossReads) {
  // `stored_type` is the server type in the prior state and `reply_type` the one the platform now
  // reports; `secret` is what the state must hold after the read.
  struct Case {
    const char* name;
    std::string stored_type, reply_type, reply_extra;
    Value secret;
  };
  // The prior secret is "s3cret" in all rows. The last two show that the reply's type decides and
  // not the stored one: both start from a stored "EXTERNAL", but a reply of "external" or
  // "HOSTED_ATTESTATION" turns the secret into null.
  const std::vector<Case> cases = {
      {"external: kept", "EXTERNAL", "EXTERNAL", "", Str("s3cret")},
      {"external reply with a secret: taken", "EXTERNAL", "EXTERNAL", R"(,"secret":"new")", Str("new")},
      {"hosted: none", "HOSTED_ATTESTATION", "HOSTED_ATTESTATION", "", kNull},
      {"the comparison is exact", "EXTERNAL", "external", "", kNull},
      {"now hosted: dropped", "EXTERNAL", "HOSTED_ATTESTATION", "", kNull},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    doer_->Reply(200, Reply(c.reply_type, c.reply_extra));
    auto resp = Read(Stored(c.stored_type));
    ASSERT_FALSE(resp.diagnostics.HasError()) << Summaries(resp.diagnostics);
    EXPECT_EQ(At(resp.state.Raw(), "secret"), c.secret);
    // No reply in the table has a token, so a read must carry the stored one over, even when the
    // server type has changed.
    EXPECT_EQ(At(resp.state.Raw(), "bearer_token"), Str("tok"));
    // The type is stored just as the platform wrote it; "external" is not brought to upper case.
    EXPECT_EQ(At(resp.state.Raw(), "server_type"), Str(c.reply_type));
  }
}

TEST_F(WebhookTest, ImportIDs) {
  struct Case {
    std::string id;
    // There is a third case: nullptr means the ID is refused but the wording is not compared,
    // which the rows with a malformed UUID use.
    const char* detail;  // "" when accepted
  };
  const std::string a = kAuthority;
  const char* kFormat = R"(Import ID must be "<authority_id>/<provisioner_id>/<name>")";
  // The checks run from the outside in. "" or two or four parts get the plain format message;
  // three parts with an empty one, as in `a//hook1`, get the longer message; "a1/p1/hook1" has the
  // right shape and fails on the UUID. The authority may be in braces, have a urn:uuid: prefix or
  // lack hyphens. Cutting the ID to 35 of its 36 characters and adding "g" gives the right length
  // with a digit that is not hexadecimal.
  const std::vector<Case> cases = {
      {a + "/p1/hook1", ""},
      {"{" + a + "}/p1/hook1", ""},
      {"urn:uuid:" + a + "/p1/hook1", ""},
      {"4d7eb290cd0f4aa1ba957caf4adf8fac/p1/hook1", ""},
      {a + "/p1", kFormat},
      {a + "/p1/hook1/x", kFormat},
      {"", kFormat},
      {a + "//hook1", R"(Import ID must be "<authority_id>/<provisioner_id>/<name>", with no part empty)"},
      {a + "/p1/", R"(Import ID must be "<authority_id>/<provisioner_id>/<name>", with no part empty)"},
      {"a1/p1/hook1", R"(Import authority_id "a1" is not a valid UUID)"},
      {a.substr(0, 35) + "g/p1/hook1", nullptr},
      {"{" + a + "/p1/hook1", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    auto resp = Import(c.id);
    // The null test must come first, since building a std::string from a null pointer is undefined
    // behaviour.
    if (c.detail != nullptr && std::string(c.detail).empty()) {
      ASSERT_TRUE(resp.diagnostics.empty()) << Summaries(resp.diagnostics);
      const Value& s = resp.state.Raw();
      // The empty id is a marker and not a missing value: it tells the next Read to look the
      // webhook up by its name.
      EXPECT_EQ(At(s, "id"), Str(""));
      // The authority is stored as the user typed it, not in a normal form: "{4d7e...}/p1/hook1"
      // keeps its braces. The text before "/p1/" is therefore the expected value.
      EXPECT_EQ(At(s, "authority_id"), Str(c.id.substr(0, c.id.find("/p1/"))));
      EXPECT_EQ(At(s, "provisioner_id"), Str("p1"));
      EXPECT_EQ(At(s, "name"), Str("hook1"));
      continue;
    }
    // A bad ID gives exactly one diagnostic, even where more than one part could be called wrong.
    ASSERT_EQ(resp.diagnostics.size(), 1u) << Summaries(resp.diagnostics);
    EXPECT_EQ(resp.diagnostics[0].summary, "Invalid import ID");
    if (c.detail != nullptr) {
      EXPECT_EQ(resp.diagnostics[0].detail, c.detail);
    }
    EXPECT_FALSE(resp.state.WasSet());
  }
  // Import just splits and checks the text. The platform is first asked by the Read that follows
  // an import.
  EXPECT_TRUE(doer_->requests.empty());
}

// The webhook key: the resource's id, or its name while the id is empty
// (after an import); the data source's id whenever it is configured.
TEST_F(WebhookTest, WebhookKey) {
  doer_->Reply(200, Reply("EXTERNAL"));
  // Sets up the state an import leaves behind: an empty id and no secret. The other attributes do
  // not affect which key is used.
  auto imported = Read(Stored("EXTERNAL", kNull, Str("")));
  ASSERT_FALSE(imported.diagnostics.HasError()) << Summaries(imported.diagnostics);
  // Requests pile up during this test, so back() is the one the latest call sent.
  EXPECT_EQ(doer_->requests.back().url, kHooks + "/hook1");
  // This read replaces the empty id, so that later requests go by id and no longer by name.
  EXPECT_EQ(At(imported.state.Raw(), "id"), Str(kHookID));
  // The reply has no secret, and there was none in the state to keep, so an imported webhook has a
  // null secret.
  EXPECT_EQ(At(imported.state.Raw(), "secret"), kNull);

  doer_->Reply(200, Reply("EXTERNAL"));
  ASSERT_FALSE(Read(Stored()).diagnostics.HasError());
  // The name "hook1" is in this state as well, but a non-empty id takes precedence.
  EXPECT_EQ(doer_->requests.back().url, kHooks + "/" + kHookID);

  // A 204 with an empty body is a full success for a delete; there is nothing to decode.
  doer_->Reply(204, "");
  ASSERT_TRUE(Delete(Stored()).diagnostics.empty());
  EXPECT_EQ(doer_->requests.back().method, "DELETE");
  EXPECT_EQ(doer_->requests.back().url, kHooks + "/" + kHookID);

  const std::map<std::string, Value> parents = {{"authority_id", Str(kAuthority)}, {"provisioner_id", Str("p1")}};
  struct Case {
    Value id, name;
    std::string url;
  };
  // In the first row the configured name "ignored" does not match the "hook1" of the reply, and
  // that is no error: the lookup went by id, so the reply is compared by id. The second row has a
  // null id and falls back to the name.
  const std::vector<Case> cases = {
      {Str(kHookID), Str("ignored"), kHooks + "/" + kHookID},
      {kNull, Str("hook1"), kHooks + "/hook1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    // Copied for every row, so that the id and name of one row do not stay in the next.
    auto config = parents;
    config["id"] = c.id;
    config["name"] = c.name;
    doer_->Reply(200, Reply("EXTERNAL", R"(,"disableTLSClientAuth":true)"));
    auto resp = ReadDataSource(config);
    ASSERT_FALSE(resp.diagnostics.HasError()) << Summaries(resp.diagnostics);
    EXPECT_EQ(doer_->requests.back().url, c.url);
    const Value& s = resp.state.Raw();
    EXPECT_EQ(At(s, "id"), Str(kHookID));
    // Must be the platform's name even in the row that configured "ignored".
    EXPECT_EQ(At(s, "name"), Str("hook1"));
    EXPECT_EQ(At(s, "authority_id"), Str(kAuthority));
    EXPECT_EQ(At(s, "url"), Str("https://hooks.example/x"));
    EXPECT_EQ(At(s, "disable_tls_client_auth"), Value::Bool(true));
  }
  // This reply leaves disableTLSClientAuth out. The data source turns that into false, where the
  // resource would keep null.
  doer_->Reply(200, Reply("HOSTED_ATTESTATION"));
  auto data =
      ReadDataSource({{"authority_id", Str(kAuthority)}, {"provisioner_id", Str("p1")}, {"name", Str("hook1")}});
  EXPECT_EQ(At(data.state.Raw(), "disable_tls_client_auth"), Value::Bool(false));
}

TEST_F(WebhookTest, FailuresReportAndWriteNoState) {
  // The planned name in a %q slot is quoted once;
  // the id's display form fills the %s slots.
  const std::string id = std::string("\"") + kHookID + "\"";
  // A detail that ends in ": " stops where the decoder's own text would begin. The data source
  // rows say <null> because just a name is configured there and the message shows the id. A 404 is
  // a failure for a delete and for the data source, but not for the resource's read, which is
  // tested apart below.
  const std::vector<FailureCase> cases = {
      {Op::kCreate, [](FakeDoer& d) { d.Fail("connection reset"); }, "Kestrelon API Client Error",
       R"(Failed to create webhook "hook1": connection reset)"},
      {Op::kCreate, [](FakeDoer& d) { d.Reply(400, R"({"message":"use one"})", "rid-1"); },
       "Kestrelon API Response Error", R"(Request "rid-1" received status 400: use one)"},
      {Op::kCreate, [](FakeDoer& d) { d.Reply(201, "<html>"); }, "Kestrelon API Client Error",
       R"(Failed to unmarshal webhook "hook1": )"},
      {Op::kRead, [](FakeDoer& d) { d.Fail("EOF"); }, "Kestrelon API Client Error",
       "Failed to read webhook " + id + ": EOF"},
      {Op::kRead, [](FakeDoer& d) { d.Reply(500, "maintenance", ""); }, "Kestrelon API Response Error",
       R"(Request "" received status 500 reading webhook )" + id + ": maintenance"},
      {Op::kRead, [](FakeDoer& d) { d.Reply(200, "[1"); }, "Kestrelon API Client Error",
       "Failed to unmarshal webhook " + id + ": "},
      {Op::kDelete, [](FakeDoer& d) { d.Fail("EOF"); }, "Kestrelon API Client Error",
       "Failed to delete webhook " + id + ": EOF"},
      {Op::kDelete, [](FakeDoer& d) { d.Reply(404, R"({"message":"gone"})", "rid-2"); }, "Kestrelon API Response Error",
       R"(Request "rid-2" received status 404 deleting webhook )" + id + ": gone"},
      {Op::kDataRead, [](FakeDoer& d) { d.Reply(404, R"({"message":"nope"})", "rid-3"); },
       "Kestrelon API Response Error", R"(Request "rid-3" received status 404 reading webhook <null>: nope)"},
      {Op::kDataRead, [](FakeDoer& d) { d.Fail("EOF"); }, "Kestrelon API Client Error",
       "Failed to read webhook <null>: EOF"},
  };
  // The arguments are the plan to create, the stored state, the plan for an update, which no row
  // uses, and the data source's configuration.
  test_support::ExpectFailures(
      *doer_, cases,
      Operations(Planned({}), Stored(), Planned({}),
                 {{"authority_id", Str(kAuthority)}, {"provisioner_id", Str("p1")}, {"name", Str("hook1")}}));

  // For the resource's read a 404 means the webhook is gone. The state becomes null without a
  // diagnostic, and Terraform then plans to create it again.
  doer_->Reply(404, R"({"message":"gone"})");
  auto read = Read(Stored());
  EXPECT_TRUE(read.diagnostics.empty()) << Summaries(read.diagnostics);
  EXPECT_TRUE(read.state.Raw().IsNull());
}

// A reply that decodes but is not the webhook asked for is a decode error,
// and a request that would name no webhook is never sent.
TEST_F(WebhookTest, NotTheWebhookAskedFor) {
  const std::string id = std::string("\"") + kHookID + "\"";
  // Both the id and the name are foreign, so this reply fails whichever of the two the request
  // went by.
  const std::string other = R"({"certType":"X509","id":"9f9f9f9f-0000-4000-8000-000000000000","kind":"ENRICHING",)"
                            R"("name":"hook2","serverType":"EXTERNAL"})";
  // The name is the right one here, so the missing id is the one thing left to refuse. A state
  // without an id could not be told from a fresh import.
  const std::string no_id = R"({"certType":"X509","kind":"ENRICHING","name":"hook1","serverType":"EXTERNAL"})";
  // An empty id gives the same message as a missing one.
  const std::string empty_id = R"({"id":"","name":"hook1","serverType":"EXTERNAL"})";
  struct Case {
    Op op;
    // The create rows leave this at its default, because the loop uses Planned({}) for them.
    Value state;        // the stored state or the plan
    std::string reply;  // "" sends nothing
    std::string detail;
  };
  // The same foreign reply gives two messages. With a stored id the id is compared; with the empty
  // id of an import the name is. The import rows read `webhook ""` because the message shows the
  // id of the state and not the name used as key.
  const std::vector<Case> cases = {
      {Op::kCreate, {}, "null", R"(Failed to unmarshal webhook "hook1": the reply is not an object)"},
      {Op::kCreate, {}, empty_id, R"(Failed to unmarshal webhook "hook1": the reply has no "id")"},
      {Op::kCreate, {}, other, R"(Failed to unmarshal webhook "hook1": the reply is for name "hook2", not "hook1")"},
      {Op::kRead, Stored(), "{}", "Failed to unmarshal webhook " + id + R"(: the reply has no "id")"},
      {Op::kRead, Stored(), other,
       "Failed to unmarshal webhook " + id + R"(: the reply is for id "9f9f9f9f-0000-4000-8000-000000000000", not )" +
           id},
      {Op::kRead, Stored("EXTERNAL", kNull, Str("")), other,
       R"(Failed to unmarshal webhook "": the reply is for name "hook2", not "hook1")"},
      {Op::kRead, Stored("EXTERNAL", kNull, Str("")), no_id,
       R"(Failed to unmarshal webhook "": the reply has no "id")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.detail);
    // Both are success statuses, so the body must be what causes the error.
    doer_->Reply(c.op == Op::kCreate ? 201 : 200, c.reply);
    tf::Diagnostics diags;
    // Create and Read return different response types, so the two facts to check are copied out of
    // either.
    bool written = false;
    if (c.op == Op::kCreate) {
      auto r = Create(Planned({}));
      diags = r.diagnostics, written = r.state.WasSet();
    } else {
      auto r = Read(c.state);
      diags = r.diagnostics, written = r.state.WasSet();
    }
    ASSERT_EQ(diags.size(), 1u) << Summaries(diags);
    EXPECT_EQ(diags[0].summary, "Kestrelon API Client Error");
    EXPECT_EQ(diags[0].detail, c.detail);
    EXPECT_FALSE(written);
  }

  // Starts from a clean slate, so that the emptiness check below speaks for the five calls that
  // follow and for nothing earlier.
  doer_->replies.clear();
  doer_->requests.clear();
  // Neither id nor name is configured, so there is no key at all. The next call has an id that is
  // configured but empty, and must fail the same way.
  auto by_nothing = ReadDataSource({{"authority_id", Str(kAuthority)}, {"provisioner_id", Str("p1")}});
  auto empty_id_config =
      ReadDataSource({{"authority_id", Str(kAuthority)}, {"provisioner_id", Str("p1")}, {"id", Str("")}});
  auto no_parent = ReadDataSource({{"authority_id", Str("")}, {"provisioner_id", Str("p1")}, {"name", Str("hook1")}});
  // Built by hand because Stored() has a fixed provisioner. The id is valid here; an empty parent
  // is enough to stop the delete.
  auto no_provisioner = Delete(Obj(
      schema_.ObjectType(),
      {{"id", Str(kHookID)}, {"authority_id", Str(kAuthority)}, {"provisioner_id", Str("")}, {"name", Str("hook1")}}));
  Settings orphan;
  // The URL would otherwise hold ".../provisioners//webhooks".
  orphan.provisioner_id = "";
  auto create_orphan = Create(Planned(orphan));
  EXPECT_TRUE(doer_->requests.empty());
  EXPECT_FALSE(create_orphan.state.WasSet());
  // The five results come from different response types; pointers to their diagnostics let one
  // loop check them without copying.
  for (const auto* d : {&by_nothing.diagnostics, &empty_id_config.diagnostics, &no_parent.diagnostics,
                        &no_provisioner.diagnostics, &create_orphan.diagnostics}) {
    ASSERT_EQ(d->size(), 1u) << Summaries(*d);
    EXPECT_EQ((*d)[0].summary, "Kestrelon API Client Error");
    EXPECT_NE((*d)[0].detail.find("is empty: no request is sent without it"), std::string::npos) << (*d)[0].detail;
  }
  EXPECT_FALSE(by_nothing.state.WasSet());
}

// The attributes that hold credentials or the secret are sensitive, and
// every attribute a configuration sets forces a replacement.
// The write-only twins: sent on create from the configuration (the plan
// holds null there), never in state, their versions kept; and the
// combinations validation refuses.
TEST_F(WebhookTest, WriteOnlyCredentials) {
  const tf::Type auth_type = test_support::TypeAt(schema_, "basic_auth");
  // Returns a copy of `v` in which the given attributes replace those of the same name. The others
  // stay, so a configuration can be made from a plan by adding the write-only values.
  auto with = [&](const Value& v, std::map<std::string, Value> attrs) {
    std::map<std::string, Value> a = v.Attributes();
    for (auto& [k, x] : attrs) a[k] = std::move(x);
    return Value::Object(schema_.ObjectType(), std::move(a));
  };
  // Calls the resource directly because the fixture's Create takes a plan alone, while write-only
  // values can be found in the configuration and nowhere else. Returns the body sent and the state
  // stored.
  auto create = [&](const Value& config, const Value& plan) {
    doer_->requests.clear();
    doer_->Reply(201, Reply("EXTERNAL", R"(,"secret":"s1")"));
    tf::CreateRequest req{tf::Config(&schema_, config), tf::Plan(&schema_, plan)};
    tf::CreateResponse resp{tf::State(&schema_, Value::Null(schema_.ObjectType())), {}};
    resource_.Create(ctx_, req, resp);
    // EXPECT and not ASSERT, since a fatal assertion returns without a value and this lambda has
    // to return one.
    EXPECT_FALSE(resp.diagnostics.HasError()) << Summaries(resp.diagnostics);
    return std::make_pair(doer_->requests.empty() ? "" : doer_->requests.at(0).body.value_or(""), resp.state.Raw());
  };
  Settings s;
  s.url = Str("https://hooks.example/x");
  // The version is in the plan and thus in the state, the token is not. The next line adds the
  // token to the configuration only, so a create that read it from the plan would send none.
  const Value bearer_plan = with(Planned(s), {{"bearer_token_wo_version", Value::Int64(7)}});
  auto [bearer_body, bearer_state] = create(with(bearer_plan, {{"bearer_token_wo", Str("wo-token")}}), bearer_plan);
  // The write-only token goes out under the same member as the ordinary one; the platform sees no
  // difference.
  EXPECT_NE(bearer_body.find(R"("bearerToken":"wo-token")"), std::string::npos) << bearer_body;
  EXPECT_EQ(At(bearer_state, "bearer_token"), kNull);
  EXPECT_EQ(At(bearer_state, "bearer_token_wo"), kNull);
  EXPECT_EQ(At(bearer_state, "bearer_token_wo_version"), Value::Int64(7));

  // The planned block has the user and the version but no password. It serves twice: as the plan,
  // and as the block the state must equal after the create.
  const Value auth_plan = Obj(auth_type, {{"username", Str("alice")}, {"password_wo_version", Value::Int64(1)}});
  const Value auth_config = Obj(
      auth_type, {{"username", Str("alice")}, {"password_wo", Str("wo-pw")}, {"password_wo_version", Value::Int64(1)}});
  auto [auth_body, auth_state] =
      create(with(Planned(s), {{"basic_auth", auth_config}}), with(Planned(s), {{"basic_auth", auth_plan}}));
  EXPECT_NE(auth_body.find(R"("basicAuth":{"password":"wo-pw","username":"alice"})"), std::string::npos) << auth_body;
  EXPECT_EQ(At(auth_state, "basic_auth"), auth_plan);

  struct Case {
    const char* name;
    std::map<std::string, Value> attrs;
    // Empty when validation must accept the row.
    std::vector<std::string> errors;  // summary at path
  };
  // The bearer token and basic auth may be set together; a conflict exists only between a value
  // and its own write-only twin, and is reported at the twin. A block with neither password is
  // reported at "password". An unknown block cannot be judged yet and passes.
  const Case cases[] = {
      {"write-only alone", {{"bearer_token_wo", Str("w")}, {"basic_auth", auth_config}}, {}},
      {"stored alone", {{"bearer_token", Str("t")}, {"basic_auth", BasicAuth("alice", "pw")}}, {}},
      {"both tokens",
       {{"bearer_token", Str("t")}, {"bearer_token_wo", Str("w")}},
       {"Invalid Attribute Combination at bearer_token_wo"}},
      {"both passwords",
       {{"basic_auth", Obj(auth_type, {{"username", Str("a")}, {"password", Str("p")}, {"password_wo", Str("w")}})}},
       {"Invalid Attribute Combination at basic_auth.password_wo"}},
      {"no password",
       {{"basic_auth", Obj(auth_type, {{"username", Str("a")}})}},
       {"Missing Attribute Configuration at basic_auth.password"}},
      {"unknown basic_auth", {{"basic_auth", Value::Unknown(auth_type)}}, {}},
  };
  for (const auto& c : cases) {
    tf::ValidateConfigResponse v;
    resource_.ValidateConfig(ctx_, {tf::Config(&schema_, with(Planned(s), c.attrs))}, v);
    std::vector<std::string> errors;
    for (const auto& d : v.diagnostics) errors.push_back(d.summary + " at " + (d.path ? d.path->String() : ""));
    // Compares the complete list, so an additional error fails a row just as a missing one does.
    EXPECT_EQ(errors, c.errors) << c.name;
  }
  tf::ValidateConfigResponse both;
  resource_.ValidateConfig(
      ctx_, {tf::Config(&schema_, with(Planned(s), {{"bearer_token", Str("t")}, {"bearer_token_wo", Str("w")}}))},
      both);
  ASSERT_EQ(both.diagnostics.size(), 1u);
  EXPECT_EQ(both.diagnostics[0].detail,
            "\"bearer_token\" and \"bearer_token_wo\" cannot both be set: \"bearer_token_wo\" sends the same value as "
            "\"bearer_token\" without keeping it in the Terraform state. Set only one of them.");
}

TEST_F(WebhookTest, SensitiveAndReplacing) {
  std::vector<std::string> sensitive;
  // A std::function and not a plain lambda, because it calls itself for nested attributes.
  std::function<void(const std::vector<tf::Attribute>&, const std::string&)> walk =
      [&](const std::vector<tf::Attribute>& attrs, const std::string& prefix) {
        for (const auto& a : attrs) {
          const std::string name = prefix + a.name;
          if (a.sensitive) sensitive.push_back(name);
          // Exactly one: an attribute that listed the modifier twice would fail as well.
          // Attributes that are neither optional nor required, which the platform alone fills,
          // must not have it.
          const bool replaces =
              std::count(a.plan_modifiers.begin(), a.plan_modifiers.end(), tf::PlanModifier::kRequiresReplace) == 1;
          // A write-only value is never in the plan; its version replaces.
          EXPECT_EQ(replaces, (a.optional || a.required) && !a.write_only) << name;
          // Nested names get the path of their parent in front, so the password of the block is
          // listed as "basic_auth.password".
          walk(a.attributes, name + ".");
        }
      };
  walk(schema_.attributes, "");
  // The order is that of the schema, so moving an attribute there changes this list too.
  EXPECT_EQ(sensitive, (std::vector<std::string>{"secret", "bearer_token", "bearer_token_wo", "basic_auth.username",
                                                 "basic_auth.password", "basic_auth.password_wo"}));
}

}  // namespace
}  // namespace kestrelon::provider::webhook
