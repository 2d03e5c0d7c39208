// The collection instance resource and data source against a scripted
// transport: the put body for each kind of JSON data, "data" kept as
// written while "out_data" follows the platform, the import ID forms and
// the failure diagnostics.
#include <gtest/gtest.h>

#include <functional>

#include "provider/collection_instance/data_source.h"
#include "provider/collection_instance/model.h"
#include "provider/collection_instance/resource.h"
#include "resource_fixture.h"

namespace kestrelon::provider::collection_instance {
namespace {

using test_support::At;
using test_support::FailureCase;
using test_support::FakeDoer;
using test_support::Obj;
using test_support::Op;
using test_support::Str;
using test_support::Summaries;
using tf::Value;

// Stands for a "data" that is not there, as after an import. It is not the JSON value null, which
// is the known text "null".
const Value kNull = Value::Null(tf::Type::String());
// The address of the one instance that Planned, Stored and ReadData describe. Put, read and delete
// all go to it, so it has to match their slug and id.
constexpr const char* kURL = "https://kestrelon.test/api/collections/devices/instances/laptop-1";

// A reply carrying `data` (a JSON text).
std::string Reply(const std::string& data) {
  // `data` is pasted in as raw JSON, so a string has to bring its own quotes: Reply("1.50") holds
  // a number and Reply(R"("text")") a string. Broken JSON in `data` would break the whole reply.
  // Both times carry a fraction that the state must drop.
  return R"({"createdAt":"2024-05-06T07:08:09.123Z","data":)" + data +
         R"(,"id":"laptop-1","updatedAt":"2024-05-06T09:08:09.5+02:00"})";
}

// Values and calls for the single instance "laptop-1" in the collection "devices". Since create
// and update are the same request, most tests go through Put and run each row both ways.
class CollectionInstanceTest : public test_support::ResourceFixture<Resource, DataSource> {
 protected:
  // Here id and slug are known in the plan, since the user sets both; only out_data and the times
  // are left to the provider.
  Value Planned(const std::string& data) {
    const Value unknown = Value::Unknown(tf::Type::String());
    return Obj(schema_.ObjectType(), {{"collection_slug", Str("devices")},
                                      {"id", Str("laptop-1")},
                                      {"data", Str(data)},
                                      {"out_data", unknown},
                                      {"created_at", unknown},
                                      {"updated_at", unknown}});
  }
  // "data" has a space after the colon and "out_data" does not. They are the same JSON but
  // different texts, so a test can tell whether Read kept the written text or replaced it with the
  // canonical one. Passing kNull gives the state that follows an import.
  Value Stored(Value data = Str(R"({"a": 1})")) {
    return Obj(schema_.ObjectType(), {{"collection_slug", Str("devices")},
                                      {"id", Str("laptop-1")},
                                      {"data", std::move(data)},
                                      {"out_data", Str(R"({"a":1})")},
                                      {"created_at", Str("2024-05-06T07:08:09Z")},
                                      {"updated_at", Str("2024-05-06T09:08:09+02:00")}});
  }

  // Create or Update (the same put) with a planned "data".
  std::pair<tf::Diagnostics, tf::State> Put(bool create, const std::string& data) {
    // The two response types differ, so their common parts are returned as a pair and callers need
    // not care which operation ran.
    Value plan = Planned(data);
    if (create) {
      auto resp = Create(plan);
      return {resp.diagnostics, resp.state};
    }
    // The prior state holds {"a": 1} whatever is planned, so a leftover from it would show up in
    // the checks of the new "data".
    auto resp = Update(plan, Stored());
    return {resp.diagnostics, resp.state};
  }
  // The slug and the id together are what the data source needs to find an instance; "data" is a
  // result there.
  tf::ReadDataSourceResponse ReadData() {
    return ReadDataSource({{"collection_slug", Str("devices")}, {"id", Str("laptop-1")}});
  }
};

// Any JSON value goes out as "data"; the state keeps the text as written
// and "out_data" holds the reply's data in the canonical form.
TEST_F(CollectionInstanceTest, PutBodyAndState) {
  // The four texts follow one value through the provider: configured, sent, answered and stored.
  struct Case {
    const char* data;      // as configured
    const char* body;      // as sent
    const char* reply;     // the platform's data
    const char* out_data;  // as stored
  };
  const std::vector<Case> cases = {
      {"{\"b\": 1,\n  \"a\": [ true ]}", R"({"data":{"a":[true],"b":1}})", R"({"b":1,"a":[true]})",
       R"({"a":[true],"b":1})"},
      {R"("text")", R"({"data":"text"})", R"("text")", R"("text")"},
      {"1.50", R"({"data":1.5})", "1.50", "1.5"},
      {"[2, 1]", R"({"data":[2,1]})", "[2,1]", "[2,1]"},
      {"null", R"({"data":null})", "null", "null"},
      {R"({"n": 1e21, "m": 1.0, "s": 0.0000001, "h": "<a&b>"})",
       R"({"data":{"h":"\u003ca\u0026b\u003e","m":1,"n":1e+21,"s":1e-7}})",
       R"({"n": 1e21, "m": 1.0, "s": 0.0000001, "h": "<a&b>"})",
       R"({"h":"\u003ca\u0026b\u003e","m":1,"n":1e+21,"s":1e-7})"},
  };
  for (bool create : {true, false}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(create ? "create " : "update ") + c.data);
      // The one-request check below would otherwise count the requests of earlier rows.
      doer_->requests.clear();
      doer_->Reply(200, Reply(c.reply));
      auto [diags, state] = Put(create, c.data);
      ASSERT_FALSE(diags.HasError()) << Summaries(diags);
      // PUT is expected for create too: the address already holds the user's own id, so there is
      // no separate POST.
      ASSERT_NO_FATAL_FAILURE(test_support::ExpectOneRequest(*doer_, "PUT", kURL, c.body));
      const Value& s = state.Raw();
      // Compared with the configured text byte for byte. If the provider stored the canonical form
      // here, Terraform would see a result that differs from the plan.
      EXPECT_EQ(At(s, "data"), Str(c.data));
      EXPECT_EQ(At(s, "out_data"), Str(c.out_data));
      EXPECT_EQ(At(s, "collection_slug"), Str("devices"));
      EXPECT_EQ(At(s, "id"), Str("laptop-1"));
      EXPECT_EQ(At(s, "created_at"), Str("2024-05-06T07:08:09Z"));
      EXPECT_EQ(At(s, "updated_at"), Str("2024-05-06T09:08:09+02:00"));
    }
  }
}

// No reply is queued, because the text is parsed before anything is sent. The row {"a":1} x
// matters most: it starts with a complete value, so parsing must go on to the end of the text and
// refuse what follows.
TEST_F(CollectionInstanceTest, DataThatIsNotJSONSendsNothing) {
  for (const char* data : {"", "{", "not json", "{\"a\":1} x"}) {
    SCOPED_TRACE(data);
    for (bool create : {true, false}) {
      auto [diags, state] = Put(create, data);
      ASSERT_EQ(diags.size(), 1u) << Summaries(diags);
      EXPECT_EQ(diags[0].summary, "Parse Instance Data");
      // The detail comes from the parser, so the test asks only that there is one.
      EXPECT_FALSE(diags[0].detail.empty());
      EXPECT_FALSE(state.WasSet());
    }
  }
  // One check after the loops covers all eight runs, as the list is not cleared between them.
  EXPECT_TRUE(doer_->requests.empty());
}

// Read keeps the prior "data" whatever the platform did to it; only a state
// without "data" (right after an import) takes "out_data".
TEST_F(CollectionInstanceTest, ReadKeepsDataAndFollowsThePlatform) {
  // `data` and `out_data` are the expected state, while prior_data is the only thing that varies
  // in the state before the Read.
  struct Case {
    const char* name;
    Value prior_data;
    const char* reply;
    Value data, out_data;
  };
  // In the second row the platform adds hostID: "data" stays {"a": 1}, so the addition causes no
  // change to the configured value, and "out_data" shows it. In the last row there is no prior
  // text to keep, so both attributes get the sorted form, with "a" before "z".
  const std::vector<Case> cases = {
      {"same value", Str(R"({"a": 1})"), R"({"a":1})", Str(R"({"a": 1})"), Str(R"({"a":1})")},
      {"platform adds a member", Str(R"({"a": 1})"), R"({"a":1,"hostID":"h-1"})", Str(R"({"a": 1})"),
       Str(R"({"a":1,"hostID":"h-1"})")},
      {"after import", kNull, R"({"z":[1,2],"a":"x"})", Str(R"({"a":"x","z":[1,2]})"), Str(R"({"a":"x","z":[1,2]})")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    doer_->Reply(200, Reply(c.reply));
    auto resp = Read(Stored(c.prior_data));
    ASSERT_TRUE(resp.diagnostics.empty()) << Summaries(resp.diagnostics);
    EXPECT_EQ(At(resp.state.Raw(), "data"), c.data);
    EXPECT_EQ(At(resp.state.Raw(), "out_data"), c.out_data);
    EXPECT_EQ(doer_->requests.back().url, kURL);
  }
}

// An import ID needs exactly one slash, with the slug before it and the id after it. None, two or
// an empty text are refused with the same message, which names the expected form.
TEST_F(CollectionInstanceTest, ImportIDs) {
  struct Case {
    std::string id;
    bool ok;
    // These two are read only when `ok` is set; the refused rows leave them blank.
    const char* slug;
    const char* instance;
  };
  const std::vector<Case> cases = {
      {"devices/laptop-0012", true, "devices", "laptop-0012"},
      {"devices", false, "", ""},
      {"a/b/c", false, "", ""},
      {"", false, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    auto resp = Import(c.id);
    if (!c.ok) {
      ASSERT_EQ(resp.diagnostics.size(), 1u);
      EXPECT_EQ(resp.diagnostics[0].summary, "Invalid import ID");
      EXPECT_EQ(resp.diagnostics[0].detail, R"(Import ID must be "<collection_slug>/<id>")");
      // A refused ID has no imported attributes to compare.
      continue;
    }
    ASSERT_FALSE(resp.diagnostics.HasError()) << Summaries(resp.diagnostics);
    EXPECT_EQ(At(resp.state.Raw(), "collection_slug"), Str(c.slug));
    EXPECT_EQ(At(resp.state.Raw(), "id"), Str(c.instance));
    // The null is what makes the next Read fill "data" from the platform, as in the "after import"
    // row above.
    EXPECT_EQ(At(resp.state.Raw(), "data"), kNull);
  }
}

TEST_F(CollectionInstanceTest, FailuresReportAndWriteNoState) {
  // Shared by several rows, which capture by reference in order to use it.
  const char* boom = R"({"message":"boom"})";
  // For an error status, create and update name only the request and the status, while read and
  // delete name the instance as well. Texts that end in ": " leave the rest to the decoder. A
  // reply of "[]" is valid JSON but not an object, and still counts as unreadable. A 404 is an
  // error for delete and for the data source.
  const std::vector<FailureCase> cases = {
      {Op::kCreate, [](FakeDoer& d) { d.Fail("connection reset"); }, "Kestrelon API Client Error",
       "Failed to create collection instance devices/laptop-1: connection reset"},
      {Op::kCreate, [&](FakeDoer& d) { d.Reply(500, boom, "rid-1"); }, "Kestrelon API Response Error",
       R"(Request "rid-1" received status 500: boom)"},
      {Op::kCreate, [](FakeDoer& d) { d.Reply(502, "bad gateway", ""); }, "Kestrelon API Response Error",
       R"(Request "" received status 502: bad gateway)"},
      {Op::kCreate, [](FakeDoer& d) { d.Reply(200, "ok"); }, "Kestrelon API Client Error",
       "Failed to unmarshal collection instance devices/laptop-1: "},
      {Op::kUpdate, [](FakeDoer& d) { d.Fail("EOF"); }, "Kestrelon API Client Error",
       "Failed to update collection instance devices/laptop-1: EOF"},
      {Op::kUpdate, [&](FakeDoer& d) { d.Reply(422, boom, "rid-2"); }, "Kestrelon API Response Error",
       R"(Request "rid-2" received status 422: boom)"},
      {Op::kRead, [](FakeDoer& d) { d.Fail("EOF"); }, "Kestrelon API Client Error",
       "Failed to read collection instance devices/laptop-1: EOF"},
      {Op::kRead, [&](FakeDoer& d) { d.Reply(500, boom, ""); }, "Kestrelon API Response Error",
       R"(Request "" received status 500 reading collection instance devices/laptop-1: boom)"},
      {Op::kRead, [](FakeDoer& d) { d.Reply(200, "{\"data\":"); }, "Kestrelon API Client Error",
       "Failed to unmarshal collection instance devices/laptop-1: "},
      {Op::kDelete, [](FakeDoer& d) { d.Fail("EOF"); }, "Kestrelon API Client Error",
       "Failed to delete collection instance devices/laptop-1: EOF"},
      {Op::kDelete, [](FakeDoer& d) { d.Reply(404, R"({"message":"not found"})", "rid-3"); },
       "Kestrelon API Response Error",
       R"(Request "rid-3" received status 404 deleting collection instance devices/laptop-1: not found)"},
      {Op::kDataRead, [](FakeDoer& d) { d.Fail("EOF"); }, "Kestrelon API Client Error",
       "Failed to read collection instance devices/laptop-1: EOF"},
      {Op::kDataRead, [](FakeDoer& d) { d.Reply(404, "no such instance", "rid-4"); }, "Kestrelon API Response Error",
       R"(Request "rid-4" received status 404 reading collection instance devices/laptop-1: no such instance)"},
      {Op::kDataRead, [](FakeDoer& d) { d.Reply(200, "[]"); }, "Kestrelon API Client Error",
       "Failed to unmarshal collection instance devices/laptop-1: "},
  };
  // Create and update put the same planned "{}".
  test_support::ExpectFailures(*doer_, cases,
                               Operations(Planned("{}"), Stored(), Planned("{}"),
                                          {{"collection_slug", Str("devices")}, {"id", Str("laptop-1")}}));
}

// For the resource's Read a 404 means that the instance is gone, so the state becomes null without
// a diagnostic.
TEST_F(CollectionInstanceTest, NotFoundRemovesOnReadAndDeleteSucceedsOn204) {
  doer_->Reply(404, R"({"message":"gone"})");
  auto read = Read(Stored());
  EXPECT_TRUE(read.diagnostics.empty()) << Summaries(read.diagnostics);
  EXPECT_TRUE(read.state.Raw().IsNull());

  doer_->Reply(204, "");
  auto deleted = Delete(Stored());
  EXPECT_TRUE(deleted.diagnostics.empty()) << Summaries(deleted.diagnostics);
  // The GET from the first half is still in the list, so the last entry is the one to look at.
  EXPECT_EQ(doer_->requests.back().method, "DELETE");
  EXPECT_EQ(doer_->requests.back().url, kURL);
}

// Slugs and IDs come from configuration and import IDs; each stays one
// path segment whatever it holds.
TEST_F(CollectionInstanceTest, IdentifiersStayOnePathSegment) {
  // A slug with a slash and an id of two dots are the values that could change the path. Delete is
  // a handy way to test them: it builds the address from the state and needs no body in return.
  Value state = Obj(schema_.ObjectType(), {{"collection_slug", Str("a/b")},
                                           {"id", Str("..")},
                                           {"data", Str("{}")},
                                           {"out_data", Str("{}")},
                                           {"created_at", Str("2024-05-06T07:08:09Z")},
                                           {"updated_at", Str("2024-05-06T07:08:09Z")}});
  doer_->Reply(204, "");
  auto resp = Delete(state);
  ASSERT_FALSE(resp.diagnostics.HasError()) << Summaries(resp.diagnostics);
  const std::string url = doer_->requests.back().url;
  // The slash inside the slug has to arrive as %2F. Left as it is, it would split "a/b" into two
  // segments and address something else.
  const std::string prefix = "https://kestrelon.test/api/collections/a%2Fb/instances/";
  // Fatal, because substr below would throw if the URL were shorter than the prefix.
  ASSERT_EQ(url.rfind(prefix, 0), 0u) << url;
  const std::string last = url.substr(prefix.size());
  EXPECT_TRUE(last == ".." || last == "%2E%2E") << url;  // escaped or not, never a parent step
  // What follows the prefix must be a single segment, with nothing added after the id.
  EXPECT_EQ(last.find('/'), std::string::npos) << url;
}

// The data source has no configured text to keep, so both attributes get the canonical form of the
// reply: members sorted, and 1.0 written as 1.
TEST_F(CollectionInstanceTest, DataSourceDataEqualsOutData) {
  doer_->Reply(200, Reply(R"({"b": [1.0], "a": null})"));
  auto resp = ReadData();
  ASSERT_FALSE(resp.diagnostics.HasError()) << Summaries(resp.diagnostics);
  const Value& s = resp.state.Raw();
  EXPECT_EQ(At(s, "data"), Str(R"({"a":null,"b":[1]})"));
  EXPECT_EQ(At(s, "out_data"), Str(R"({"a":null,"b":[1]})"));
  EXPECT_EQ(At(s, "created_at"), Str("2024-05-06T07:08:09Z"));
  EXPECT_EQ(doer_->requests.back().url, kURL);
}

TEST_F(CollectionInstanceTest, MetadataConfigureAndSchema) {
  const auto [resource_type, data_source_type] = TypeNames("x");
  EXPECT_EQ(resource_type, "kestrelon_collection_instance");
  EXPECT_EQ(data_source_type, "kestrelon_collection_instance");

  // The argument is in parentheses because the macro would take the comma between the template
  // arguments as its own.
  ASSERT_NO_FATAL_FAILURE((test_support::ExpectConfigureRefusesWrongData<Resource, DataSource>(
      ctx_, "Get Kestrelon API client from provider", "")));

  using PM = tf::PlanModifier;
  // There is no `optional` member, since no attribute of the resource is optional; the loop checks
  // that for each row. For the data source one flag is enough, as an attribute that is not
  // required must be computed.
  struct Case {
    const char* name;
    bool required, computed;
    std::vector<PM> modifiers;
    bool ds_required;
  };
  // The id and the slug make up the address, so changing either replaces the instance. A change to
  // "data" has no such modifier and goes out as another PUT.
  const std::vector<Case> cases = {
      {"id", true, false, {PM::kRequiresReplace}, true},
      {"collection_slug", true, false, {PM::kRequiresReplace}, true},
      {"data", true, false, {}, false},
      {"out_data", false, true, {}, false},
      {"created_at", false, true, {PM::kUseStateForUnknown}, false},
      {"updated_at", false, true, {}, false},
  };
  // Makes a new attribute in either schema fail here until it gets its own row.
  ASSERT_EQ(schema_.attributes.size(), cases.size());
  ASSERT_EQ(ds_schema_.attributes.size(), cases.size());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const tf::Attribute* a = schema_.Find(c.name);
    const tf::Attribute* d = ds_schema_.Find(c.name);
    // Stops on a missing attribute before either pointer is used.
    ASSERT_TRUE(a && d);
    EXPECT_EQ(std::tie(a->required, a->computed), std::tie(c.required, c.computed));
    EXPECT_FALSE(a->optional || a->sensitive);
    EXPECT_EQ(a->plan_modifiers, c.modifiers);
    EXPECT_EQ(d->required, c.ds_required);
    EXPECT_EQ(d->computed, !c.ds_required);
    EXPECT_TRUE(d->plan_modifiers.empty());
  }
  const std::string slug_text = schema_.Find("collection_slug")->markdown_description;
  // The text has to begin with this sentence, its line breaks included. It warns that writing an
  // instance can create the collection, which is a fact about the resource, so the data source has
  // a plain text of its own.
  EXPECT_EQ(slug_text.rfind("\nThe collection will be created implicitly if it does not exist.\n", 0), 0u) << slug_text;
  EXPECT_NE(slug_text.find("MUST use depends_on"), std::string::npos);
  EXPECT_EQ(ds_schema_.Find("collection_slug")->markdown_description,
            "The slug of the collection this instance belongs to");
  // The two share a description because the data source gives them the same value.
  EXPECT_EQ(ds_schema_.Find("out_data")->markdown_description, ds_schema_.Find("data")->markdown_description);
  EXPECT_FALSE(schema_.markdown_description.empty());
}

}  // namespace
}  // namespace kestrelon::provider::collection_instance
