// The attestation authority resource and data source against a scripted
// transport: the create body, the state after each reply, and the failure
// diagnostics (which name the object by its plain text).
#include <gtest/gtest.h>

#include <functional>

#include "provider/attestation_authority/data_source.h"
#include "provider/attestation_authority/model.h"
#include "provider/attestation_authority/resource.h"
#include "resource_fixture.h"

namespace kestrelon::provider::attestation_authority {
namespace {

using test_support::At;
using test_support::FailureCase;
using test_support::FakeDoer;
using test_support::Obj;
using test_support::Op;
using test_support::Str;
using test_support::Summaries;
using tf::Value;

// The null that the create and read rows plan, store and expect. Planned and Stored build the same
// value for their default argument, so a test that passes nothing gets a null
// attestor_intermediates.
const Value kNull = Value::Null(tf::Type::String());
// The createdAt here carries half a second that the state is not to keep: "09.5-07:00" is stored
// as "09-07:00", the offset unchanged. attestorIntermediates is left out, so the prior value
// decides what the state holds for it.
constexpr const char* kReply =
    R"({"attestorRoots":"ROOTS","createdAt":"2024-05-06T07:08:09.5-07:00","id":"aa-1","name":"tpm",)"
    R"("root":"PEM","slug":"tpm"})";

// Planned and Stored are the two starting points for the operations of the base fixture: a plan
// before the object exists, and the state once kReply has been stored. Both must name every
// attribute of the schema's object type, so a new attribute has to be added to both.
class AttestationAuthorityTest : public test_support::ResourceFixture<Resource, DataSource> {
 protected:
  // The four attributes the API fills in are unknown, as in a Terraform plan for a new object.
  // Only name and attestor_roots have fixed texts, and these match kReply.
  Value Planned(Value intermediates = Value::Null(tf::Type::String())) {
    const Value unknown = Value::Unknown(tf::Type::String());
    return Obj(schema_.ObjectType(), {{"id", unknown},
                                      {"slug", unknown},
                                      {"root", unknown},
                                      {"created_at", unknown},
                                      {"name", Str("tpm")},
                                      {"attestor_roots", Str("ROOTS")},
                                      {"attestor_intermediates", std::move(intermediates)}});
  }
  // Matches what a create answered with kReply stores, including the time without its fraction.
  // Read rows rely on slug, root and created_at being set here, to show that a reply lacking them
  // replaces the old texts.
  Value Stored(Value intermediates = Value::Null(tf::Type::String())) {
    return Obj(schema_.ObjectType(), {{"id", Str("aa-1")},
                                      {"slug", Str("tpm")},
                                      {"root", Str("PEM")},
                                      {"created_at", Str("2024-05-06T07:08:09-07:00")},
                                      {"name", Str("tpm")},
                                      {"attestor_roots", Str("ROOTS")},
                                      {"attestor_intermediates", std::move(intermediates)}});
  }

  // The id is the data source's one required attribute, so it is all the configuration holds.
  tf::ReadDataSourceResponse ReadData(const std::string& id) { return ReadDataSource({{"id", Str(id)}}); }
};

// Null and empty intermediates must stay apart on the wire: null leaves the key out, while "" is
// sent as "". The unknown id, slug, root and created_at of the plan appear in none of the bodies.
TEST_F(AttestationAuthorityTest, CreateSendsOnlyWhatTheUserSets) {
  struct Case {
    Value intermediates;
    const char* body;
  };
  const std::vector<Case> cases = {
      {kNull, R"({"attestorRoots":"ROOTS","name":"tpm"})"},
      {Str(""), R"({"attestorIntermediates":"","attestorRoots":"ROOTS","name":"tpm"})"},
      {Str("INTER"), R"({"attestorIntermediates":"INTER","attestorRoots":"ROOTS","name":"tpm"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    // The rows share one transport, so the request of the row before has to go before
    // ExpectOneRequest looks at this one's.
    doer_->requests.clear();
    // The same reply serves the "INTER" row too, although it lacks attestorIntermediates: a member
    // missing from the reply is not an error.
    doer_->Reply(201, kReply);
    auto resp = Create(Planned(c.intermediates));
    ASSERT_FALSE(resp.diagnostics.HasError()) << Summaries(resp.diagnostics);
    // A fatal assertion inside a helper ends only the helper. This wrapper ends the test as well,
    // so later rows do not run on after a mismatch.
    ASSERT_NO_FATAL_FAILURE(
        test_support::ExpectOneRequest(*doer_, "POST", "https://kestrelon.test/api/attestation-authorities", c.body));
  }
}

// Each row: the prior value of attestor_intermediates (plan in Create,
// state in Read), the reply, and what is stored.
TEST_F(AttestationAuthorityTest, StateFromReply) {
  struct Case {
    const char* name;
    // True runs Create from a plan with status 201, false runs Read from a stored state with
    // status 200.
    bool create;
    Value prior_intermediates;
    const char* reply;
    Value id, slug, root, created_at, intermediates;
  };
  // Leaves out slug, root, createdAt and attestorIntermediates. The first three then become empty
  // texts, never null, while the last follows its prior value.
  const char* bare = R"({"attestorRoots":"ROOTS","name":"tpm","id":"aa-1"})";
  // For the intermediates, a reply without a text keeps a prior null or "" as it was, so the state
  // does not drift from the configuration. Over the prior "INTER", an absent member gives null,
  // and a reply of "INTER" replaces a prior null.
  const std::vector<Case> cases = {
      {"create, full reply", true, kNull, kReply, Str("aa-1"), Str("tpm"), Str("PEM"), Str("2024-05-06T07:08:09-07:00"),
       kNull},
      {"create, bare reply gives empty texts", true, kNull, bare, Str("aa-1"), Str(""), Str(""), Str(""), kNull},
      {"read, empty reply keeps null", false, kNull,
       R"({"attestorRoots":"ROOTS","name":"tpm","attestorIntermediates":"","id":"aa-1"})", Str("aa-1"), Str(""),
       Str(""), Str(""), kNull},
      {"read, empty reply keeps empty", false, Str(""), bare, Str("aa-1"), Str(""), Str(""), Str(""), Str("")},
      {"read, reply value wins", false, kNull,
       R"({"attestorRoots":"ROOTS","name":"tpm","attestorIntermediates":"INTER","id":"aa-1"})", Str("aa-1"), Str(""),
       Str(""), Str(""), Str("INTER")},
      {"read, absent reply over a value gives null", false, Str("INTER"), bare, Str("aa-1"), Str(""), Str(""), Str(""),
       kNull},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    doer_->Reply(c.create ? 201 : 200, c.reply);
    // Create and Read answer with separate response objects, so each branch leaves its raw state
    // here for one shared set of checks.
    Value s;
    if (c.create) {
      auto resp = Create(Planned(c.prior_intermediates));
      ASSERT_FALSE(resp.diagnostics.HasError()) << Summaries(resp.diagnostics);
      s = resp.state.Raw();
    } else {
      // The prior state has slug "tpm" and root "PEM", yet the read rows expect "", so these come
      // from the reply alone.
      auto resp = Read(Stored(c.prior_intermediates));
      ASSERT_FALSE(resp.diagnostics.HasError()) << Summaries(resp.diagnostics);
      s = resp.state.Raw();
    }
    EXPECT_EQ(At(s, "id"), c.id);
    EXPECT_EQ(At(s, "slug"), c.slug);
    EXPECT_EQ(At(s, "root"), c.root);
    EXPECT_EQ(At(s, "created_at"), c.created_at);
    EXPECT_EQ(At(s, "attestor_intermediates"), c.intermediates);
    EXPECT_EQ(At(s, "name"), Str("tpm"));
    EXPECT_EQ(At(s, "attestor_roots"), Str("ROOTS"));
  }
}

// Read has to work from the state that Import leaves, before any other attribute was read. The
// name and intermediates then come from the reply, and the imported id ends the request's path.
TEST_F(AttestationAuthorityTest, ImportThenRead) {
  auto imported = Import("aa-1");
  ASSERT_FALSE(imported.diagnostics.HasError());
  doer_->Reply(200, R"({"attestorRoots":"ROOTS","attestorIntermediates":"INTER","id":"aa-1","name":"tpm"})");
  auto resp = Read(imported.state.Raw());
  ASSERT_FALSE(resp.diagnostics.HasError()) << Summaries(resp.diagnostics);
  EXPECT_EQ(At(resp.state.Raw(), "attestor_intermediates"), Str("INTER"));
  EXPECT_EQ(At(resp.state.Raw(), "name"), Str("tpm"));
  EXPECT_EQ(doer_->requests.back().url, "https://kestrelon.test/api/attestation-authorities/aa-1");
}

// Each row gives the operation, the scripted transport result, the summary and the detail text. A
// failed create names the object by its planned name, as no id exists yet, while reads and deletes
// use the id. Read details also quote the request id, even when it is empty. For undecodable
// replies the expected text stops after the colon, which leaves the parser's own wording open.
TEST_F(AttestationAuthorityTest, FailuresReportAndLeaveStateAlone) {
  const std::vector<FailureCase> cases = {
      {Op::kCreate, [](FakeDoer& d) { d.Fail("connection reset"); }, "Kestrelon API Client Error",
       R"(Failed to create attestation authority "tpm": connection reset)"},
      {Op::kCreate, [](FakeDoer& d) { d.Reply(500, R"({"message":"boom"})", "rid-1"); }, "Kestrelon API Response Error",
       R"(Received status 500 creating attestation authority "tpm": boom)"},
      {Op::kCreate, [](FakeDoer& d) { d.Reply(201, "ok"); }, "Kestrelon API Client Error",
       R"(Failed to unmarshal attestation authority "tpm": )"},
      // A reply for another attestation authority: nothing is written.
      {Op::kCreate, [](FakeDoer& d) { d.Reply(201, R"({"id":"aa-2","name":"other"})"); }, "Kestrelon API Client Error",
       R"(Failed to unmarshal attestation authority "tpm": the reply is for name "other", not)"},
      {Op::kRead, [](FakeDoer& d) { d.Fail("EOF"); }, "Kestrelon API Client Error",
       R"(Failed to read attestation authority "aa-1": EOF)"},
      {Op::kRead, [](FakeDoer& d) { d.Reply(503, "upstream timeout", ""); }, "Kestrelon API Response Error",
       R"(Request "" received status 503 reading attestation authority "aa-1": upstream timeout)"},
      {Op::kRead, [](FakeDoer& d) { d.Reply(500, R"({"message":"boom"})", "rid-2"); }, "Kestrelon API Response Error",
       R"(Request "rid-2" received status 500 reading attestation authority "aa-1": boom)"},
      {Op::kRead, [](FakeDoer& d) { d.Reply(200, "{"); }, "Kestrelon API Client Error",
       R"(Failed to unmarshal attestation authority "aa-1": )"},
      {Op::kDelete, [](FakeDoer& d) { d.Fail("EOF"); }, "Kestrelon API Client Error",
       "Failed to delete attestation authority aa-1: EOF"},
      {Op::kDelete, [](FakeDoer& d) { d.Reply(404, R"({"message":"not found"})", "rid-3"); },
       "Kestrelon API Response Error", "Received status 404 deleting attestation authority aa-1: not found"},
      {Op::kDataRead, [](FakeDoer& d) { d.Fail("EOF"); }, "Kestrelon API Client Error",
       R"(Failed to read attestation authority "abc": EOF)"},
      {Op::kDataRead, [](FakeDoer& d) { d.Reply(404, R"({"message":"not found"})", "rid-4"); },
       "Kestrelon API Response Error",
       R"(Request "rid-4" received status 404 reading attestation authority "abc": not found)"},
      {Op::kDataRead, [](FakeDoer& d) { d.Reply(200, "null x"); }, "Kestrelon API Client Error",
       R"(Failed to unmarshal attestation authority "abc": )"},
  };
  // The data source is configured with "abc" and not "aa-1", so its rows prove that the message
  // takes the id from the configuration.
  test_support::ExpectFailures(*doer_, cases, Operations(Planned(), Stored(), Stored(), {{"id", Str("abc")}}));
}

// A 404 means different things by operation: Read takes it as the object being gone and reports
// nothing, whereas for Delete the failure rows above expect an error.
TEST_F(AttestationAuthorityTest, NotFoundRemovesOnReadAndUpdateDoesNothing) {
  doer_->Reply(404, R"({"message":"gone"})");
  auto read = Read(Stored());
  EXPECT_TRUE(read.diagnostics.empty()) << Summaries(read.diagnostics);
  // A null raw state tells Terraform that the resource no longer exists, so the next plan creates
  // it again.
  EXPECT_TRUE(read.state.Raw().IsNull());

  doer_->Reply(204, "");
  auto deleted = Delete(Stored());
  EXPECT_TRUE(deleted.diagnostics.empty()) << Summaries(deleted.diagnostics);
  EXPECT_EQ(doer_->requests.back().method, "DELETE");

  // Read and Delete have already sent requests, so Update is judged by the count staying the same,
  // not by an empty list.
  const size_t sent = doer_->requests.size();
  // Attributes the user can set all require replacement, which leaves Update nothing to send.
  auto updated = Update(Stored(), Stored());
  EXPECT_TRUE(updated.diagnostics.empty());
  // Checks that the response state was never written, which is stricter than finding it equal to
  // the old one.
  EXPECT_FALSE(updated.state.WasSet());
  EXPECT_EQ(doer_->requests.size(), sent);
}

// A data source has no prior value to keep, so the member missing from kReply simply gives null.
TEST_F(AttestationAuthorityTest, DataSourceState) {
  doer_->Reply(200, kReply);
  auto resp = ReadData("aa-1");
  ASSERT_FALSE(resp.diagnostics.HasError()) << Summaries(resp.diagnostics);
  const Value& s = resp.state.Raw();
  EXPECT_EQ(At(s, "id"), Str("aa-1"));
  EXPECT_EQ(At(s, "slug"), Str("tpm"));
  EXPECT_EQ(At(s, "created_at"), Str("2024-05-06T07:08:09-07:00"));
  EXPECT_EQ(At(s, "attestor_intermediates"), kNull);
}

TEST_F(AttestationAuthorityTest, MetadataConfigureAndSchema) {
  // The argument "x" shows up in neither result, so both type names are fixed texts.
  const auto [resource_type, data_source_type] = TypeNames("x");
  EXPECT_EQ(resource_type, "kestrelon_attestation_authority");
  EXPECT_EQ(data_source_type, "kestrelon_attestation_authority");

  // The extra parentheses are needed: the preprocessor would otherwise split the macro argument at
  // the comma between the template arguments.
  ASSERT_NO_FATAL_FAILURE((test_support::ExpectConfigureRefusesWrongData<Resource, DataSource>(
      ctx_, "Get Kestrelon API client from provider",
      "Expected *v20231101.Client, got: int. Please report this issue to the provider developers.")));

  using PM = tf::PlanModifier;
  // The flags and modifiers describe the resource's column only. What the data source should have
  // is worked out from the name in the loop.
  struct Case {
    const char* name;
    bool required, optional, computed;
    std::vector<PM> modifiers;
  };
  // What the user sets forces a replacement when changed. What the API computes keeps its stored
  // value in later plans instead of turning unknown.
  const std::vector<Case> cases = {
      {"id", false, false, true, {PM::kUseStateForUnknown}},
      {"slug", false, false, true, {PM::kUseStateForUnknown}},
      {"name", true, false, false, {PM::kRequiresReplace}},
      {"root", false, false, true, {PM::kUseStateForUnknown}},
      {"attestor_roots", true, false, false, {PM::kRequiresReplace}},
      {"attestor_intermediates", false, true, false, {PM::kRequiresReplace}},
      {"created_at", false, false, true, {PM::kUseStateForUnknown}},
  };
  // Equal counts, together with finding every listed name, make the match exact: an attribute
  // added to the resource without a row here fails.
  ASSERT_EQ(schema_.attributes.size(), cases.size());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const tf::Attribute* a = schema_.Find(c.name);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->required, c.required);
    EXPECT_EQ(a->optional, c.optional);
    EXPECT_EQ(a->computed, c.computed);
    EXPECT_EQ(a->plan_modifiers, c.modifiers);
    EXPECT_FALSE(a->markdown_description.empty());
    const tf::Attribute* d = ds_schema_.Find(c.name);
    ASSERT_NE(d, nullptr);
    // The conversion to std::string makes this compare texts. Two const char pointers would be
    // compared by address.
    EXPECT_EQ(d->required, c.name == std::string("id"));
    EXPECT_EQ(d->computed, c.name != std::string("id"));
    EXPECT_TRUE(d->plan_modifiers.empty());
  }
}

}  // namespace
}  // namespace kestrelon::provider::attestation_authority
