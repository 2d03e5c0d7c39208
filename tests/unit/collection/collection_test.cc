// The collection resource and data source against a scripted transport: the
// create and update bodies, the state after each reply, the delete guard
// and the failure diagnostics (which show the slug in its display form
// where the texts say so).
#include <gtest/gtest.h>

#include <functional>

#include "provider/collection/data_source.h"
#include "provider/collection/model.h"
#include "provider/collection/resource.h"
#include "resource_fixture.h"

namespace kestrelon::provider::collection {
namespace {

using test_support::At;
using test_support::FailureCase;
using test_support::FakeDoer;
using test_support::Obj;
using test_support::Op;
using test_support::Str;
using test_support::Summaries;
using tf::Value;

// Nulls are typed here, so this one serves the string attributes only (display_name, schema_uri
// and id). Planned and Stored take it as their default, which means a test that passes nothing
// gets a collection with neither a name nor a schema.
const Value kNull = Value::Null(tf::Type::String());
// Create posts to this address as it stands. Update and the reads use it with "/devices" added, so
// the slug in the fixture's values and the URLs expected below have to change together.
constexpr const char* kURL = "https://kestrelon.test/api/collections";
// The standard success reply. Its times carry fractions and one carries an offset, so the
// conversion shows in the state: "02:30:53.708Z" is stored as "02:30:53Z" and "04:30:53.1+02:00"
// as "04:30:53+02:00". It has no schemaURI, which leaves schema_uri null, and its instanceCount of
// 0 lets a collection through the delete guard.
constexpr const char* kReply =
    R"({"createdAt":"2023-03-12T02:30:53.708Z","displayName":"Devices","instanceCount":0,"slug":"devices",)"
    R"("updatedAt":"2023-03-12T04:30:53.1+02:00"})";

Value Int(int64_t n) { return Value::Int64(n); }

// The base fixture supplies both schemas, the scripted doer_ and the calls into the resource and
// data source. This class adds the values to feed them, all for the one slug "devices". A test
// queues its replies on doer_ first, then makes the call, then looks at the response and at
// doer_->requests.
class CollectionTest : public test_support::ResourceFixture<Resource, DataSource> {
 protected:
  // A plan as it stands before apply: the slug and the two optional texts are known, and whatever
  // the provider computes is unknown. A known id, count or time in the resulting state was
  // therefore filled in by the call and not carried over from the plan.
  Value Planned(Value display_name = kNull, Value schema_uri = kNull) {
    const Value unknown = Value::Unknown(tf::Type::String());
    return Obj(schema_.ObjectType(), {{"id", unknown},
                                      {"slug", Str("devices")},
                                      {"display_name", std::move(display_name)},
                                      {"schema_uri", std::move(schema_uri)},
                                      {"instance_count", Value::Unknown(tf::Type::Number())},
                                      {"created_at", unknown},
                                      {"updated_at", unknown}});
  }
  // A prior state with every computed attribute known. The times and the count are what kReply
  // turns into, so Stored(Str("Devices")) is the very state that a read answered with kReply
  // gives.
  Value Stored(Value display_name = kNull, Value schema_uri = kNull) {
    return Obj(schema_.ObjectType(), {{"id", Str("devices")},
                                      {"slug", Str("devices")},
                                      {"display_name", std::move(display_name)},
                                      {"schema_uri", std::move(schema_uri)},
                                      {"instance_count", Int(0)},
                                      {"created_at", Str("2023-03-12T02:30:53Z")},
                                      {"updated_at", Str("2023-03-12T04:30:53+02:00")}});
  }

  // Updates the stored collection to `plan`.
  tf::UpdateResponse Update(const Value& plan) { return ResourceFixture::Update(plan, Stored()); }
  // The slug is the only attribute given here, as it is the only one the data source schema
  // requires.
  tf::ReadDataSourceResponse ReadData(const std::string& slug) { return ReadDataSource({{"slug", Str(slug)}}); }
};

// Create sends only what the user set; update always sends a whole
// collection, with the platform's members empty.
TEST_F(CollectionTest, RequestBodies) {
  // One request to provoke and compare. `create` chooses between Create and Update, and the two
  // values go into the plan in either case.
  struct Case {
    bool create;
    Value display_name, schema_uri;
    const char* method;
    std::string url;
    const char* body;
  };
  // The update address, built once because both update rows need it. This is why the url member is
  // a std::string while the other texts are plain pointers.
  const std::string one = std::string(kURL) + "/devices";
  // Null and empty differ on create: a null display_name is left out of the body, while Str("") is
  // sent as "displayName":"". On update the null name is sent as "" as well, the count as 0 and
  // the times as year 1. A null schemaURI is left out of both kinds of body.
  const std::vector<Case> cases = {
      {true, kNull, kNull, "POST", kURL, R"({"slug":"devices"})"},
      {true, Str("Devices"), kNull, "POST", kURL, R"({"displayName":"Devices","slug":"devices"})"},
      {true, Str(""), Str("https://s/x.json"), "POST", kURL,
       R"({"displayName":"","schemaURI":"https://s/x.json","slug":"devices"})"},
      {false, kNull, kNull, "PUT", one,
       R"({"createdAt":"0001-01-01T00:00:00Z","displayName":"","instanceCount":0,"slug":"devices",)"
       R"("updatedAt":"0001-01-01T00:00:00Z"})"},
      {false, Str("Laptops"), Str("u"), "PUT", one,
       R"({"createdAt":"0001-01-01T00:00:00Z","displayName":"Laptops","instanceCount":0,"schemaURI":"u",)"
       R"("slug":"devices","updatedAt":"0001-01-01T00:00:00Z"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    // doer_ lives through all rows, and ExpectOneRequest below wants a single request, so the ones
    // recorded for the previous row have to go first.
    doer_->requests.clear();
    // Create is answered with 201 and update with 200. The reply names the collection "Devices"
    // whatever the row planned; that does not matter here, since only the request is compared.
    doer_->Reply(c.create ? 201 : 200, kReply);
    tf::Diagnostics diags = c.create ? Create(Planned(c.display_name, c.schema_uri)).diagnostics
                                     : Update(Planned(c.display_name, c.schema_uri)).diagnostics;
    ASSERT_FALSE(diags.HasError()) << Summaries(diags);
    // A fatal assertion inside a helper returns from the helper alone. The macro passes the
    // failure on, so the test stops at the first row whose request is wrong.
    ASSERT_NO_FATAL_FAILURE(test_support::ExpectOneRequest(*doer_, c.method, c.url, c.body));
  }
}

// Each row: the prior display_name / schema_uri (the plan in Create, the
// state in Read), the reply, and what is stored.
TEST_F(CollectionTest, StateFromReply) {
  // The count and times are compared along with the texts, so each row describes the full state
  // apart from id and slug, which are "devices" throughout.
  struct Case {
    const char* name;
    bool create;
    Value prior_display_name, prior_schema_uri;
    const char* reply;
    Value display_name, schema_uri, created_at, updated_at, count;
  };
  // A reply with a count, a schema and an empty name. Its createdAt has the offset -07:30, which
  // must come back as written and not be converted to UTC.
  const char* counted =
      R"({"createdAt":"2024-01-02T03:04:05-07:30","displayName":"","instanceCount":3,"schemaURI":"u",)"
      R"("slug":"devices","updatedAt":"2024-01-02T03:04:05Z"})";
  // The same empty displayName gives two results, depending on what was there before: over a null
  // it stays null, so a name left unset does not show as a change, and over "Devices" it becomes
  // "". A reply without times gives "0001-01-01T00:00:00Z", not null. A schemaURI missing from the
  // reply clears the stored "u".
  const std::vector<Case> cases = {
      {"create: milliseconds dropped, offset kept", true, Str("Devices"), kNull, kReply, Str("Devices"), kNull,
       Str("2023-03-12T02:30:53Z"), Str("2023-03-12T04:30:53+02:00"), Int(0)},
      {"create: empty reply keeps a null name", true, kNull, kNull,
       R"({"displayName":"","instanceCount":0,"slug":"devices"})", kNull, kNull, Str("0001-01-01T00:00:00Z"),
       Str("0001-01-01T00:00:00Z"), Int(0)},
      {"read: empty reply over a name gives empty", false, Str("Devices"), Str("u"), counted, Str(""), Str("u"),
       Str("2024-01-02T03:04:05-07:30"), Str("2024-01-02T03:04:05Z"), Int(3)},
      {"read: no schemaURI turns a set one null", false, kNull, Str("u"), kReply, Str("Devices"), kNull,
       Str("2023-03-12T02:30:53Z"), Str("2023-03-12T04:30:53+02:00"), Int(0)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    doer_->Reply(c.create ? 201 : 200, c.reply);
    // The prior values enter through the plan for Create and through the state for Read. Only the
    // state is kept from the response, so a call that failed shows up at the WasSet check and not
    // as a diagnostic.
    auto resp = c.create ? Create(Planned(c.prior_display_name, c.prior_schema_uri)).state
                         : Read(Stored(c.prior_display_name, c.prior_schema_uri)).state;
    ASSERT_TRUE(resp.WasSet());
    const Value& s = resp.Raw();
    EXPECT_EQ(At(s, "id"), Str("devices"));
    EXPECT_EQ(At(s, "slug"), Str("devices"));
    EXPECT_EQ(At(s, "display_name"), c.display_name);
    EXPECT_EQ(At(s, "schema_uri"), c.schema_uri);
    EXPECT_EQ(At(s, "created_at"), c.created_at);
    EXPECT_EQ(At(s, "updated_at"), c.updated_at);
    EXPECT_EQ(At(s, "instance_count"), c.count);
  }
}

// Import leaves id null, so the Read that follows can find the collection only through the slug.
// The URL check at the end proves that it does, and the Read then fills in id and the remaining
// attributes.
TEST_F(CollectionTest, ImportThenRead) {
  auto imported = Import("devices");
  ASSERT_FALSE(imported.diagnostics.HasError());
  EXPECT_EQ(At(imported.state.Raw(), "id"), kNull);
  doer_->Reply(200, kReply);
  // The imported state goes in unchanged, nulls included, since that is the input Read has to cope
  // with after an import.
  auto resp = Read(imported.state.Raw());
  ASSERT_FALSE(resp.diagnostics.HasError()) << Summaries(resp.diagnostics);
  EXPECT_EQ(At(resp.state.Raw(), "slug"), Str("devices"));
  EXPECT_EQ(At(resp.state.Raw(), "id"), Str("devices"));
  EXPECT_EQ(At(resp.state.Raw(), "display_name"), Str("Devices"));
  EXPECT_EQ(doer_->requests.back().url, std::string(kURL) + "/devices");
}

// Delete looks the collection up first and sends DELETE only for an
// existing, empty one.
TEST_F(CollectionTest, DeleteGuard) {
  // The count of 3 is what blocks the deletion. The other rows that get past the lookup use
  // kReply, whose count is 0.
  const char* three = R"({"displayName":"","instanceCount":3,"slug":"devices"})";
  struct Case {
    const char* name;
    // Queues the replies in the order the requests come: the first answers the lookup, the second
    // the DELETE. A row with a single reply expects the call to end after the lookup.
    std::function<void(FakeDoer&)> script;
    // The full list of requests in order. A lone "GET" is the proof that the guard held the DELETE
    // back.
    std::vector<std::string> methods;
    const char* summary;  // "" for success
    // Only the start of the expected detail, so a row may stop where the JSON decoder's own words
    // begin.
    const char* detail;
  };
  // A 404 means different things in the two steps. On the lookup the collection is already gone
  // and Delete succeeds without sending anything more; on the DELETE itself it is reported as an
  // error. A lookup that fails or cannot be read also stops the deletion, because the count is
  // then not known. The "not empty" row captures by reference since it uses the local `three`.
  const std::vector<Case> cases = {
      {"empty collection", [](FakeDoer& d) { d.Reply(200, kReply), d.Reply(204, ""); }, {"GET", "DELETE"}, "", ""},
      {"not empty",
       [&](FakeDoer& d) { d.Reply(200, three); },
       {"GET"},
       "Delete Not Allowed",
       "The collection cannot be deleted because it is not empty"},
      {"already gone", [](FakeDoer& d) { d.Reply(404, R"({"message":"not found"})"); }, {"GET"}, "", ""},
      {"lookup fails",
       [](FakeDoer& d) { d.Reply(500, R"({"message":"boom"})", "rid-1"); },
       {"GET"},
       "Kestrelon API Response Error",
       R"(Request "rid-1" received status 500 reading collection "devices": boom)"},
      {"lookup unreadable",
       [](FakeDoer& d) { d.Reply(200, "<html>"); },
       {"GET"},
       "Kestrelon API Client Error",
       R"(Failed to unmarshal collection "devices": )"},
      {"lookup transport",
       [](FakeDoer& d) { d.Fail("EOF"); },
       {"GET"},
       "Kestrelon API Client Error",
       R"(Failed to read collection "devices": EOF)"},
      {"DELETE answers 404",
       [](FakeDoer& d) { d.Reply(200, kReply), d.Reply(404, R"({"message":"gone"})", ""); },
       {"GET", "DELETE"},
       "Kestrelon API Response Error",
       R"(Request "" received status 404 deleting collection "devices": gone)"},
      {"DELETE transport",
       [](FakeDoer& d) { d.Reply(200, kReply), d.Fail("connection reset"); },
       {"GET", "DELETE"},
       "Kestrelon API Client Error",
       R"(Failed to delete collection "devices": connection reset)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Without this the methods collected below would include those of earlier rows.
    doer_->requests.clear();
    c.script(*doer_);
    auto resp = Delete(Stored());
    std::vector<std::string> methods;
    for (const auto& r : doer_->requests) methods.push_back(r.method);
    EXPECT_EQ(methods, c.methods);
    // This holds for all rows, refused deletions included: Delete itself writes no state, whether
    // it succeeds or reports an error.
    EXPECT_FALSE(resp.state.WasSet());
    // Turned into a std::string because comparing the pointer with "" would compare addresses and
    // not text.
    if (std::string(c.summary).empty()) {
      EXPECT_TRUE(resp.diagnostics.empty()) << Summaries(resp.diagnostics);
      continue;
    }
    // Fatal, because the next lines index the first diagnostic and need it to exist.
    ASSERT_EQ(resp.diagnostics.size(), 1u) << Summaries(resp.diagnostics);
    EXPECT_EQ(resp.diagnostics[0].summary, c.summary);
    // rfind with position 0 can match only at the start, so a result of 0 means "begins with". For
    // `Failed to unmarshal collection "devices": ` the decoder's text may follow freely.
    EXPECT_EQ(resp.diagnostics[0].detail.rfind(c.detail, 0), 0u) << resp.diagnostics[0].detail;
  }
}

// Each row names the operation, scripts the transport and gives the one diagnostic expected.
// Deletion is left to DeleteGuard, since it needs two requests. A 404 is an error for the data
// source, whereas the resource's Read treats it as removal.
TEST_F(CollectionTest, FailuresReportAndWriteNoState) {
  // The slug in a %q slot is quoted once.
  const std::vector<FailureCase> cases = {
      {Op::kCreate, [](FakeDoer& d) { d.Fail("connection reset"); }, "Kestrelon API Client Error",
       R"(Failed to create collection "devices": connection reset)"},
      {Op::kCreate, [](FakeDoer& d) { d.Reply(500, R"({"message":"boom"})", "rid-1"); }, "Kestrelon API Response Error",
       R"(Request "rid-1" received status 500 creating collection "devices": boom)"},
      {Op::kCreate, [](FakeDoer& d) { d.Reply(409, "upstream timeout", ""); }, "Kestrelon API Response Error",
       // A 409 on create tells how to import the collection.
       R"(Request "" received status 409 creating collection "devices": upstream timeout. The object already )"
       "exists on the platform. To manage it with Terraform, import it instead: terraform import <resource address> "
       "devices"},
      {Op::kCreate, [](FakeDoer& d) { d.Reply(201, "ok"); }, "Kestrelon API Client Error",
       R"(Failed to unmarshal collection "devices": )"},
      {Op::kRead, [](FakeDoer& d) { d.Fail("EOF"); }, "Kestrelon API Client Error",
       R"(Failed to read collection "devices": EOF)"},
      {Op::kRead, [](FakeDoer& d) { d.Reply(503, "upstream timeout", ""); }, "Kestrelon API Response Error",
       R"(Request "" received status 503 reading collection "devices": upstream timeout)"},
      {Op::kRead, [](FakeDoer& d) { d.Reply(200, "{"); }, "Kestrelon API Client Error",
       R"(Failed to unmarshal collection "devices": )"},
      {Op::kUpdate, [](FakeDoer& d) { d.Fail("EOF"); }, "Kestrelon API Client Error",
       R"(Failed to update collection "devices": EOF)"},
      {Op::kUpdate, [](FakeDoer& d) { d.Reply(422, R"({"message":"bad"})", "rid-2"); }, "Kestrelon API Response Error",
       R"(Request "rid-2" received status 422 updating collection "devices": bad)"},
      {Op::kUpdate, [](FakeDoer& d) { d.Reply(200, "[]"); }, "Kestrelon API Client Error",
       R"(Failed to unmarshal collection "devices": )"},
      {Op::kDataRead, [](FakeDoer& d) { d.Fail("EOF"); }, "Kestrelon API Client Error",
       R"(Failed to read collection "devices": EOF)"},
      {Op::kDataRead, [](FakeDoer& d) { d.Reply(404, R"({"message":"not found"})", "rid-3"); },
       "Kestrelon API Response Error",
       R"(Request "rid-3" received status 404 reading collection "devices": not found)"},
      {Op::kDataRead, [](FakeDoer& d) { d.Reply(200, "null x"); }, "Kestrelon API Client Error",
       R"(Failed to unmarshal collection "devices": )"},
  };
  test_support::ExpectFailures(*doer_, cases,
                               Operations(Planned(), Stored(), Planned(Str("x")), {{"slug", Str("devices")}}));
}

// A collection that is gone is not an error for Read. It sets the whole state to null, which tells
// Terraform to plan the collection anew.
TEST_F(CollectionTest, NotFoundRemovesOnRead) {
  doer_->Reply(404, R"({"message":"gone"})");
  auto read = Read(Stored(Str("Devices")));
  EXPECT_TRUE(read.diagnostics.empty()) << Summaries(read.diagnostics);
  EXPECT_TRUE(read.state.Raw().IsNull());
}

// The fraction is cut off and not rounded: "03:04:05.9Z" is stored as "03:04:05Z". Unlike the
// resource, the data source has no prior state to weigh against the reply.
TEST_F(CollectionTest, DataSourceState) {
  doer_->Reply(200, R"({"createdAt":"2024-01-02T03:04:05.9Z","displayName":"Devices","instanceCount":2,)"
                    R"("schemaURI":"u","slug":"devices","updatedAt":"2024-01-02T03:04:05Z"})");
  auto resp = ReadData("devices");
  ASSERT_FALSE(resp.diagnostics.HasError()) << Summaries(resp.diagnostics);
  const Value& s = resp.state.Raw();
  EXPECT_EQ(At(s, "id"), Str("devices"));
  EXPECT_EQ(At(s, "display_name"), Str("Devices"));
  EXPECT_EQ(At(s, "schema_uri"), Str("u"));
  EXPECT_EQ(At(s, "instance_count"), Int(2));
  EXPECT_EQ(At(s, "created_at"), Str("2024-01-02T03:04:05Z"));
  EXPECT_EQ(doer_->requests.back().url, std::string(kURL) + "/devices");
}

TEST_F(CollectionTest, MetadataConfigureAndSchema) {
  // The argument "x" leaves no trace in the expected names, so the "kestrelon" prefix does not
  // depend on it.
  const auto [resource_type, data_source_type] = TypeNames("x");
  EXPECT_EQ(resource_type, "kestrelon_collection");
  EXPECT_EQ(data_source_type, "kestrelon_collection");

  // The extra parentheses keep the comma in <Resource, DataSource> from splitting the macro's
  // argument in two.
  ASSERT_NO_FATAL_FAILURE((test_support::ExpectConfigureRefusesWrongData<Resource, DataSource>(
      ctx_, "Get Kestrelon API client from provider",
      "Expected *v20231101.Client, got: int. Please report this issue to the provider developers.")));

  using PM = tf::PlanModifier;
  // The ds_ flags are for the data source, where the same attribute can have another role:
  // display_name is optional in the resource but computed in the data source.
  struct Case {
    const char* name;
    bool required, optional, computed;
    std::vector<PM> modifiers;
    bool ds_required, ds_optional, ds_computed;
  };
  // Changing the slug replaces the collection, because the slug is its address. created_at keeps
  // its stored value in a plan, while updated_at and instance_count have no such modifier, as an
  // update or new instances can change them.
  const std::vector<Case> cases = {
      {"id", false, false, true, {}, false, false, true},
      {"slug", true, false, false, {PM::kRequiresReplace}, true, false, false},
      {"display_name", false, true, false, {}, false, false, true},
      {"schema_uri", false, true, false, {}, false, true, false},
      {"instance_count", false, false, true, {}, false, false, true},
      {"created_at", false, false, true, {PM::kUseStateForUnknown}, false, false, true},
      {"updated_at", false, false, true, {}, false, false, true},
  };
  // The loop below looks only at attributes that have a row, so the sizes are compared first: an
  // attribute added to either schema without a row here fails the test.
  ASSERT_EQ(schema_.attributes.size(), cases.size());
  ASSERT_EQ(ds_schema_.attributes.size(), cases.size());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const tf::Attribute* a = schema_.Find(c.name);
    const tf::Attribute* d = ds_schema_.Find(c.name);
    // Both pointers are dereferenced from here on, so a missing attribute has to end the test.
    ASSERT_TRUE(a && d);
    // Tying the flags compares them in a single check, and a failure prints all three.
    EXPECT_EQ(std::tie(a->required, a->optional, a->computed), std::tie(c.required, c.optional, c.computed));
    EXPECT_EQ(a->plan_modifiers, c.modifiers);
    EXPECT_EQ(std::tie(d->required, d->optional, d->computed), std::tie(c.ds_required, c.ds_optional, c.ds_computed));
    EXPECT_TRUE(d->plan_modifiers.empty());
    EXPECT_FALSE(a->markdown_description.empty());
    EXPECT_EQ(a->markdown_description, d->markdown_description);
  }
  EXPECT_EQ(schema_.Find("id")->markdown_description, "Internal use only");
  EXPECT_FALSE(schema_.markdown_description.empty());
  EXPECT_EQ(schema_.markdown_description, ds_schema_.markdown_description);
}

}  // namespace
}  // namespace kestrelon::provider::collection
