// The device collection resource against a scripted transport: the PUT body
// for each device type, the state after each reply (and what Read keeps from
// the prior state), the checks made before any request, the replies that are
// not the collection asked for, and the failure diagnostics.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "provider/device_collection/model.h"
#include "provider/device_collection/resource.h"
#include "resource_fixture.h"

namespace kestrelon::provider::device_collection {
namespace {

using test_support::At;
using test_support::FailureCase;
using test_support::FakeDoer;
using test_support::Obj;
using test_support::Op;
using test_support::Str;
using test_support::Strings;
using test_support::Summaries;
using tf::Value;

// Every request for the collection goes here, first creation included, so the slug "lab" in Whole
// and Reply has to agree with it.
constexpr const char* kURL = "https://kestrelon.test/api/device-collections/lab";
// Nulls carry their type, so strings, flags and sets each need their own. They are the defaults
// for optional attributes that a test leaves out.
const Value kNullString = Value::Null(tf::Type::String());
const Value kNullBool = Value::Null(tf::Type::Bool());
Value Bool(bool b) { return Value::Bool(b); }
// A null set is not an empty one. As service_accounts, this one is left out of the request, while
// Strings({}) is sent as [].
Value NullSet() { return Value::Null(tf::Type::Set(tf::Type::String())); }

// The resource has no data source; the shared fixture wants one.
class NoDataSource : public tf::DataSource {
 public:
  // The bodies are empty because the class exists only to fill the fixture's second template
  // argument. The data source side of the fixture has nothing to show in this suite.
  void Metadata(const tf::Context&, const tf::MetadataRequest&, tf::MetadataResponse&) override {}
  void Schema(const tf::Context&, const tf::SchemaRequest&, tf::SchemaResponse&) override {}
  void Read(const tf::Context&, const tf::ReadDataSourceRequest&, tf::ReadDataSourceResponse&) override {}
};

// A reply of the platform for the collection "lab".
std::string Reply(const std::string& type, const std::string& config, const std::string& slug = "lab") {
  // `config` is pasted as JSON, while `type` and `slug` are put between quotes without escaping,
  // so they must not hold quotes or backslashes. The reply has no adminEmails, as the platform
  // does not return them. Passing another slug gives a reply for the wrong collection.
  return R"({"deviceType":")" + type + R"(","deviceTypeConfiguration":)" + config + R"(,"displayName":"Lab","slug":")" +
         slug + R"("})";
}

using Blocks = std::map<std::string, Value>;

// Builds collections out of blocks, one kind for each device type. The helpers nest: Aws, Gcp,
// Azure and Tpm each make a block, Whole sets blocks into an object, and Planned and Stored choose
// between its plan and state forms.
class DeviceCollectionTest : public test_support::ResourceFixture<Resource, NoDataSource> {
 protected:
  Value Block(const std::string& name, std::map<std::string, Value> attrs) {
    // The type is looked up in the schema by the block's name, so the helpers follow the schema's
    // nested types and need not repeat them.
    return Obj(test_support::TypeAt(schema_, name), std::move(attrs));
  }
  // A null `disable` means that the user did not set the flag, which is not the same as false:
  // only a false is sent.
  Value Aws(Value accounts, Value disable = kNullBool) {
    return Block("aws_vm", {{"accounts", std::move(accounts)}, {"disable_custom_sans", std::move(disable)}});
  }
  // Both sets must be given, so a test has to say whether it means null, empty or filled. The
  // tests below depend on that difference.
  Value Gcp(Value service_accounts, Value project_ids, Value disable = kNullBool) {
    return Block("gcp_vm", {{"service_accounts", std::move(service_accounts)},
                            {"project_ids", std::move(project_ids)},
                            {"disable_custom_sans", std::move(disable)}});
  }
  Value Azure(Value tenant, Value groups, Value audience = kNullString, Value disable = kNullBool) {
    return Block("azure_vm", {{"tenant_id", std::move(tenant)},
                              {"resource_groups", std::move(groups)},
                              {"audience", std::move(audience)},
                              {"disable_custom_sans", std::move(disable)}});
  }
  // Only the roots have to be passed, and they may be null too, since no attribute in this block
  // is required. Tpm(kNullString) is a block that is present but holds nothing.
  Value Tpm(Value roots, Value intermediates = kNullString, Value force_cn = kNullBool, Value require_eab = kNullBool) {
    return Block("tpm", {{"attestor_roots", std::move(roots)},
                         {"attestor_intermediates", std::move(intermediates)},
                         {"force_cn", std::move(force_cn)},
                         {"require_eab", std::move(require_eab)}});
  }

  // The whole object with these blocks (the others null); `id` unknown as
  // in a plan, or the slug as in a state.
  Value Whole(const std::string& type, Blocks blocks, bool planned, Value admins = Strings({"ops@example.test"}),
              const std::string& slug = "lab") {
    // The attributes that do not depend on the blocks. Only id differs between a plan and a state,
    // because the user sets all the others.
    std::map<std::string, Value> attrs = {
        {"id", planned ? Value::Unknown(tf::Type::String()) : Str(slug)},
        {"slug", Str(slug)},
        {"display_name", Str("Lab")},
        {"admin_emails", std::move(admins)},
        {"device_type", Str(type)},
    };
    // `blocks` is the function's own copy, so its values can be moved out. Each key has to be the
    // name of an attribute in the schema.
    for (auto& [name, v] : blocks) attrs[name] = std::move(v);
    return Obj(schema_.ObjectType(), std::move(attrs));
  }
  Value Planned(const std::string& type, Blocks blocks = {}) { return Whole(type, std::move(blocks), true); }
  Value Stored(const std::string& type, Blocks blocks = {}) { return Whole(type, std::move(blocks), false); }

  // Calls the resource directly with a whole configuration. The response is returned as it is,
  // because the tests look at the path of each diagnostic as well as its text.
  tf::ValidateConfigResponse Validate(const Value& config) {
    tf::ValidateConfigResponse resp;
    resource_.ValidateConfig(ctx_, {tf::Config(&schema_, config)}, resp);
    return resp;
  }
};

// Create and Update send the same PUT: the administrators always, and the
// configuration of the device type's block only.
TEST_F(DeviceCollectionTest, RequestBodies) {
  // `blocks` goes into the plan, and `config` is used twice: as part of the body expected and as
  // the configuration in the scripted reply.
  struct Case {
    const char* name;
    std::string type;
    Blocks blocks;
    std::string config;  // the "deviceTypeConfiguration" sent
    // Initialised here so that only the row without administrators has to name the last two
    // members. Both describe the same list, once as a value and once as JSON, and must be changed
    // together.
    Value admins = Strings({"ops@example.test"});
    std::string emails = R"(["ops@example.test"])";
  };
  // Null attributes are left out, while false and empty lists are sent, so
  // {"accounts":[],"disableCustomSANs":false} differs from {}. With two blocks present the device
  // type decides: for "aws-vm" the gcp block does not reach the request. An empty tpm block is
  // still a block and is sent as {}.
  const std::vector<Case> cases = {
      {"aws, null disable_custom_sans left out",
       "aws-vm",
       {{"aws_vm", Aws(Strings({"111", "222"}))}},
       R"({"accounts":["111","222"]})"},
      {"aws, empty accounts",
       "aws-vm",
       {{"aws_vm", Aws(Strings({}), Bool(false))}},
       R"({"accounts":[],"disableCustomSANs":false})"},
      {"aws beside a gcp block: only aws is sent",
       "aws-vm",
       {{"aws_vm", Aws(Strings({"111"}))}, {"gcp_vm", Gcp(Strings({"sa"}), NullSet())}},
       R"({"accounts":["111"]})"},
      {"gcp, null service accounts left out",
       "gcp-vm",
       {{"gcp_vm", Gcp(NullSet(), Strings({"p1"}), Bool(true))}},
       R"({"disableCustomSANs":true,"projectIDs":["p1"]})"},
      {"gcp, empty service accounts sent empty",
       "gcp-vm",
       {{"gcp_vm", Gcp(Strings({}), Strings({"p1"}))}},
       R"({"projectIDs":["p1"],"serviceAccounts":[]})"},
      {"azure, no audience",
       "azure-vm",
       {{"azure_vm", Azure(Str("tenant"), Strings({"rg"}))}},
       R"({"resourceGroups":["rg"],"tenantID":"tenant"})"},
      {"azure, audience and empty groups",
       "azure-vm",
       {{"azure_vm", Azure(Str("tenant"), Strings({}), Str("aud"), Bool(false))}},
       R"({"audience":"aud","disableCustomSANs":false,"resourceGroups":[],"tenantID":"tenant"})"},
      {"tpm, all set",
       "tpm",
       {{"tpm", Tpm(Str("ROOTS"), Str("INTER"), Bool(true), Bool(false))}},
       R"({"attestorIntermediates":"INTER","attestorRoots":"ROOTS","forceCN":true,"requireEAB":false})"},
      {"tpm, empty block", "tpm", {{"tpm", Tpm(kNullString)}}, "{}"},
      {"no administrators", "tpm", {{"tpm", Tpm(Str("R"))}}, R"({"attestorRoots":"R"})", Strings({}), "[]"},
  };
  for (bool create : {true, false}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(create ? "create: " : "update: ") + c.name);
      // Keeps the count for the one-request check to this row.
      doer_->requests.clear();
      // The reply repeats the configuration that was sent and names "lab". A reply for another
      // slug or with an unreadable configuration would fail the call before the body is compared.
      doer_->Reply(200, Reply(c.type, c.config));
      Value plan = Whole(c.type, c.blocks, true, c.admins);
      // The prior state for Update has the same content as the plan, with the id known. The
      // request must still hold the whole collection, not just what differs.
      tf::Diagnostics diags =
          create ? Create(plan).diagnostics : Update(plan, Whole(c.type, c.blocks, false, c.admins)).diagnostics;
      ASSERT_FALSE(diags.HasError()) << Summaries(diags);
      ASSERT_NO_FATAL_FAILURE(test_support::ExpectOneRequest(*doer_, "PUT", kURL,
                                                             R"({"adminEmails":)" + c.emails + R"(,"deviceType":")" +
                                                                 c.type + R"(","deviceTypeConfiguration":)" + c.config +
                                                                 R"(,"displayName":"Lab","slug":"lab"})"));
    }
  }
}

// Configurations that cannot be sent fail before any request and write no
// state, on Create and Update alike.
TEST_F(DeviceCollectionTest, RefusedBeforeAnyRequest) {
  // The tail shared by the three unsupported types. It lists the accepted names, whose spelling
  // counts: "AWS-VM" is refused although "aws-vm" is fine.
  const std::string kTypes = R"(. The device type must be one of "aws-vm", "gcp-vm", "azure-vm", "tpm".)";
  struct Case {
    std::string type;
    Blocks blocks;
    const char* summary;
    std::string detail;
    // Only the row about an empty slug changes this.
    std::string slug = "lab";
  };
  // A block of the wrong kind does not help: "aws-vm" with only a gcp block gets the same answer
  // as one with no block at all. The last row says "create" for Update too, because the two
  // operations share their texts.
  const std::vector<Case> cases = {
      {"aws-vm",
       {{"gcp_vm", Gcp(Strings({"sa"}), NullSet())}},
       "AWS Device",
       "aws_vm is required with device type aws-vm"},
      {"gcp-vm", {{"aws_vm", Aws(Strings({"1"}))}}, "GCP Device", "gcp_vm is required with device type gcp-vm"},
      {"azure-vm", {}, "Azure Device", "azure_vm is required with device type azure-vm"},
      {"tpm", {}, "TPM Device", "tpm block is required with device type tpm"},
      {"AWS-VM",
       {{"aws_vm", Aws(Strings({"1"}))}},
       "Device Type",
       R"(Unsupported device collection type "AWS-VM")" + kTypes},
      {"mac", {}, "Device Type", R"(Unsupported device collection type "mac")" + kTypes},
      {"", {}, "Device Type", R"(Unsupported device collection type "")" + kTypes},
      {"tpm",
       {{"tpm", Tpm(Str("R"))}},
       "Kestrelon API Client Error",
       R"(Failed to create device collection "": the device collection slug is empty)",
       ""},
  };
  for (bool create : {true, false}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.detail);
      // Empties the record so that the check at the end of the loop speaks for this row. No reply
      // is queued either, as none should be needed.
      doer_->requests.clear();
      // Only the plan carries the row's slug. The prior state for Update keeps "lab", so an empty
      // slug has to be noticed in the plan.
      Value plan = Whole(c.type, c.blocks, true, Strings({"ops@example.test"}), c.slug);
      // OutcomeOf reduces the two response types to one, holding the diagnostics and whether a
      // state was written, so the checks below serve both operations.
      test_support::Outcome out = create ? test_support::OutcomeOf(Create(plan))
                                         : test_support::OutcomeOf(Update(plan, Whole(c.type, c.blocks, false)));
      ASSERT_EQ(out.diagnostics.size(), 1u) << Summaries(out.diagnostics);
      EXPECT_EQ(out.diagnostics[0].summary, c.summary);
      EXPECT_EQ(out.diagnostics[0].detail, c.detail);
      EXPECT_FALSE(out.state_written);
      // The checks come before the transport is used. A request here would mean that a
      // configuration known to be wrong had reached the platform.
      EXPECT_TRUE(doer_->requests.empty());
    }
  }
}

// Each row: the operation (Create with the plan as prior, or Read with the
// state), the blocks before, the reply's configuration, and the blocks
// stored. Blocks not named are null before and after.
TEST_F(DeviceCollectionTest, StateFromReply) {
  // `before` and `after` hold only the blocks of interest. What is absent from `after` is expected
  // to be null, so a stray block in the state is caught.
  struct Case {
    const char* name;
    bool create;
    std::string type;
    Blocks before;
    std::string config;
    Blocks after;
  };
  // What a missing member becomes depends on the attribute and on what was there. Missing accounts
  // or resourceGroups give an empty set. A missing serviceAccounts keeps an empty set empty but
  // turns {"sa"} null. A missing disableCustomSANs keeps false but turns true null. For azure and
  // tpm, Read holds on to the prior block even when the reply says otherwise, so drift there does
  // not show; Create takes the tpm values from the reply, as with requireEAB.
  const std::vector<Case> cases = {
      {"aws: missing accounts give an empty set, an absent false stays false",
       true,
       "aws-vm",
       {{"aws_vm", Aws(Strings({}), Bool(false))}},
       "{}",
       {{"aws_vm", Aws(Strings({}), Bool(false))}}},
      {"aws: accounts from the reply, a gcp block beside it comes back null",
       true,
       "aws-vm",
       {{"aws_vm", Aws(Strings({"1"}))}, {"gcp_vm", Gcp(Strings({"sa"}), NullSet())}},
       R"({"accounts":["1","2"]})",
       {{"aws_vm", Aws(Strings({"1", "2"}))}}},
      {"gcp: no serviceAccounts keeps an empty set empty and a null null",
       true,
       "gcp-vm",
       {{"gcp_vm", Gcp(Strings({}), NullSet())}},
       R"({"projectIDs":["p"]})",
       {{"gcp_vm", Gcp(Strings({}), Strings({"p"}))}}},
      {"gcp: no serviceAccounts turns a non-empty set null",
       false,
       "gcp-vm",
       {{"gcp_vm", Gcp(Strings({"sa"}), Strings({"p"}), Bool(true))}},
       R"({"disableCustomSANs":true,"projectIDs":["p"]})",
       {{"gcp_vm", Gcp(NullSet(), Strings({"p"}), Bool(true))}}},
      {"azure: missing resourceGroups give an empty set, no audience stays null",
       true,
       "azure-vm",
       {{"azure_vm", Azure(Str("t"), Strings({}))}},
       R"({"tenantID":"t"})",
       {{"azure_vm", Azure(Str("t"), Strings({}))}}},
      {"tpm: texts and flags from the reply",
       true,
       "tpm",
       {{"tpm", Tpm(Str("R"), kNullString, Bool(true))}},
       R"({"attestorRoots":"R","forceCN":true,"requireEAB":true})",
       {{"tpm", Tpm(Str("R"), kNullString, Bool(true), Bool(true))}}},
      {"read: aws and gcp follow the reply",
       false,
       "aws-vm",
       {{"aws_vm", Aws(Strings({"1"}), Bool(true))}},
       R"({"accounts":["9"]})",
       {{"aws_vm", Aws(Strings({"9"}))}}},
      {"read: azure keeps the prior block though the reply differs",
       false,
       "azure-vm",
       {{"azure_vm", Azure(Str("t"), Strings({"rg"}), Str("aud"))}},
       R"({"resourceGroups":["other"],"tenantID":"changed"})",
       {{"azure_vm", Azure(Str("t"), Strings({"rg"}), Str("aud"))}}},
      {"read: tpm keeps the prior block though the reply differs",
       false,
       "tpm",
       {{"tpm", Tpm(Str("R"))}},
       R"({"attestorRoots":"OTHER","requireEAB":true})",
       {{"tpm", Tpm(Str("R"))}}},
      {"a device type none of the four leaves every block null", true, "mac", {}, R"({"x":1})", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    doer_->Reply(200, Reply(c.type, c.config));
    // An unknown type cannot be planned; its reply is met through Read.
    const bool create = c.create && BlockFor(c.type) != nullptr;
    // The "mac" row asks for Create but runs as Read, since BlockFor finds no block for that type
    // and Create would refuse it before sending. Only the state is kept, so an error shows up as a
    // state that was not set.
    tf::State state = create ? Create(Planned(c.type, c.before)).state : Read(Stored(c.type, c.before)).state;
    ASSERT_TRUE(state.WasSet());
    const Value& s = state.Raw();
    EXPECT_EQ(At(s, "id"), Str("lab"));
    EXPECT_EQ(At(s, "slug"), Str("lab"));
    EXPECT_EQ(At(s, "display_name"), Str("Lab"));
    EXPECT_EQ(At(s, "device_type"), Str(c.type));
    EXPECT_EQ(At(s, "admin_emails"), Strings({"ops@example.test"}));
    // Goes through all four names and not just those in `after`, so that a gcp block planned
    // beside an aws one is seen to have become null.
    for (const char* block : {"aws_vm", "gcp_vm", "azure_vm", "tpm"}) {
      auto want = c.after.find(block);
      // The expected null is given the block's own object type, as a null string would not be the
      // same value.
      EXPECT_EQ(At(s, block), want == c.after.end() ? Value::Null(test_support::TypeAt(schema_, block)) : want->second)
          << block;
    }
  }
}

// Read takes the administrators from the prior state: the platform never
// returns them.
TEST_F(DeviceCollectionTest, ReadKeepsAdministrators) {
  doer_->Reply(200, Reply("aws-vm", R"({"accounts":["1"]})"));
  // Two addresses that differ from the default one, so a state filled from the helper's usual list
  // could not pass by accident.
  Value prior = Whole("aws-vm", {{"aws_vm", Aws(Strings({"1"}))}}, false, Strings({"a@x.test", "b@x.test"}));
  auto resp = Read(prior);
  ASSERT_FALSE(resp.diagnostics.HasError()) << Summaries(resp.diagnostics);
  // The whole state is compared. The reply agrees with everything else in it, so the
  // administrators are the one part that must come from the prior state.
  EXPECT_EQ(resp.state.Raw(), prior);
  EXPECT_EQ(doer_->requests.back().method, "GET");
  EXPECT_EQ(doer_->requests.back().url, kURL);
}

TEST_F(DeviceCollectionTest, FailuresReportAndWriteNoState) {
  const Value planned = Planned("aws-vm", {{"aws_vm", Aws(Strings({"1"}))}});
  const Value stored = Stored("aws-vm", {{"aws_vm", Aws(Strings({"1"}))}});
  // This suite runs its rows itself and has no data source rows. Each entry makes a new call when
  // invoked, so the reply has to be queued before that. The lambdas refer to `planned` and
  // `stored`, which outlive the map's use.
  const std::map<Op, std::function<test_support::Outcome()>> run = {
      {Op::kCreate, [&] { return test_support::OutcomeOf(Create(planned)); }},
      {Op::kUpdate, [&] { return test_support::OutcomeOf(Update(planned, stored)); }},
      {Op::kRead, [&] { return test_support::OutcomeOf(Read(stored)); }},
      {Op::kDelete, [&] { return test_support::OutcomeOf(Delete(stored)); }},
  };
  // Makes a script that sends one reply. The inner lambda copies the status and the body because
  // it is run long after this call has returned.
  auto reply = [](int status, std::string body) { return [status, body](FakeDoer& d) { d.Reply(status, body); }; };
  const std::string aws = Reply("aws-vm", R"({"accounts":["1"]})");
  // Create and Update share their texts; the slug in a %q slot is quoted
  // once.
  std::vector<FailureCase> cases;
  // Both operations go through the same rows, and the texts say "create" and "creating" for
  // either. A 201 counts as a failure, because this PUT is answered with 200. A reply that parses
  // can still be refused: "{}" and "null" hold no slug, and one for "other" is not the collection
  // asked for. A configuration of the wrong shape is reported under the device type's own summary.
  for (Op op : {Op::kCreate, Op::kUpdate}) {
    std::vector<FailureCase> put = {
        {op, [](FakeDoer& d) { d.Fail("connection reset"); }, "Kestrelon API Client Error",
         R"(Failed to create device collection "lab": connection reset)"},
        {op, [](FakeDoer& d) { d.Reply(500, R"({"message":"boom"})", "rid-1"); }, "Kestrelon API Response Error",
         R"(Request "rid-1" received status 500 creating device collection "lab": boom)"},
        {op, [](FakeDoer& d) { d.Reply(201, "upstream timeout", ""); }, "Kestrelon API Response Error",
         R"(Request "" received status 201 creating device collection "lab": upstream timeout)"},
        {op, reply(200, "not JSON"), "Kestrelon API Client Error", R"(Failed to unmarshal collection "lab": )"},
        {op, reply(200, "{}"), "Kestrelon API Client Error",
         R"(Failed to unmarshal collection "lab": the reply holds no device collection slug)"},
        {op, reply(200, "null"), "Kestrelon API Client Error",
         R"(Failed to unmarshal collection "lab": the reply holds no device collection slug)"},
        {op, reply(200, Reply("aws-vm", "{}", "")), "Kestrelon API Client Error",
         R"(Failed to unmarshal collection "lab": the reply holds no device collection slug)"},
        {op, reply(200, Reply("aws-vm", "{}", "other")), "Kestrelon API Client Error",
         R"(Failed to unmarshal collection "lab": the reply is for device collection "other", not "lab")"},
        {op, reply(200, Reply("aws-vm", R"({"accounts":"1"})")), "Read AWS Device Configuration", ""},
        {op, reply(200, R"({"deviceType":"aws-vm","displayName":"Lab","slug":"lab"})"), "Read AWS Device Configuration",
         ""},
    };
    cases.insert(cases.end(), put.begin(), put.end());
  }
  // The texts for Read write "device-collection" with a hyphen, but the reason after the colon has
  // a space, as for the PUT. Each remaining device type gets a configuration that does not fit it,
  // such as a number for tenantID. Delete does not look the collection up first, so a 404 goes
  // straight into an error.
  std::vector<FailureCase> rest = {
      {Op::kRead, [](FakeDoer& d) { d.Fail("EOF"); }, "Kestrelon API Client Error",
       R"(Failed to read device-collection "lab": EOF)"},
      {Op::kRead, [](FakeDoer& d) { d.Reply(503, "maintenance", ""); }, "Kestrelon API Response Error",
       R"(Request "" received status 503 reading device-collection "lab": maintenance)"},
      {Op::kRead, reply(200, "[1,2"), "Kestrelon API Client Error", R"(Failed to unmarshal device-collection "lab": )"},
      {Op::kRead, reply(200, "{}"), "Kestrelon API Client Error",
       R"(Failed to unmarshal device-collection "lab": the reply holds no device collection slug)"},
      {Op::kRead, reply(200, Reply("aws-vm", "{}", "lab2")), "Kestrelon API Client Error",
       R"(Failed to unmarshal device-collection "lab": the reply is for device collection "lab2", not "lab")"},
      {Op::kRead, reply(200, Reply("gcp-vm", R"({"projectIDs":{}})")), "Read GCP Device Configuration", ""},
      {Op::kRead, reply(200, Reply("azure-vm", R"({"tenantID":7})")), "Read Azure Device Configuration", ""},
      {Op::kRead, reply(200, Reply("tpm", R"({"forceCN":"yes"})")), "Read TPM Device Configuration", ""},
      {Op::kDelete, [](FakeDoer& d) { d.Fail("connection reset"); }, "Kestrelon API Client Error",
       R"(Failed to delete device collection "lab": connection reset)"},
      {Op::kDelete, [](FakeDoer& d) { d.Reply(422, R"({"message":"still holds 1 workloads"})", "rid-4"); },
       "Kestrelon API Response Error",
       R"(Request "rid-4" received status 422 deleting device collection "lab": still holds 1 workloads)"},
      {Op::kDelete, [](FakeDoer& d) { d.Reply(404, R"({"message":"gone"})", ""); }, "Kestrelon API Response Error",
       R"(Request "" received status 404 deleting device collection "lab": gone)"},
  };
  cases.insert(cases.end(), rest.begin(), rest.end());
  // A detail ending in ": " is followed by the decoder's own text, and an
  // empty one (configuration decoding) is only the decoder's text: neither
  // is ours to fix, so those are checked by their start or not at all.
  for (const auto& c : cases) {
    // Many rows share a summary, so the detail is added to tell them apart in a failure message.
    SCOPED_TRACE(std::string(c.summary) + " / " + c.detail);
    // The reply must be waiting before the operation runs on the next line.
    c.script(*doer_);
    // at() throws for an operation without an entry, so a row with a new Op cannot pass unnoticed.
    const test_support::Outcome out = run.at(c.op)();
    // Exactly one: a failure must not be reported twice, and the line below needs the first to
    // exist.
    ASSERT_EQ(out.diagnostics.size(), 1u) << Summaries(out.diagnostics);
    const tf::Diagnostic& d = out.diagnostics[0];
    EXPECT_EQ(d.summary, c.summary);
    if (c.detail.empty() || c.detail.ends_with(": ")) {
      EXPECT_TRUE(d.detail.starts_with(c.detail)) << d.detail;
      // Having the right start is not enough here: the decoder's reason must follow it, or the
      // user would see a message that breaks off after the colon.
      EXPECT_GT(d.detail.size(), c.detail.size());
    } else {
      EXPECT_EQ(d.detail, c.detail);
    }
    // For all four operations an error leaves the state unwritten, so Terraform keeps what it had.
    EXPECT_FALSE(out.state_written);
  }
}

// A 404 is good news only for Read, which answers with a null state and no diagnostic. The same
// status on Delete is an error, as the failure rows above show.
TEST_F(DeviceCollectionTest, GoneAndDeleted) {
  doer_->Reply(404, R"({"message":"device collection lab not found"})");
  auto read = Read(Stored("tpm", {{"tpm", Tpm(Str("R"))}}));
  EXPECT_TRUE(read.diagnostics.empty()) << Summaries(read.diagnostics);
  EXPECT_TRUE(read.state.Raw().IsNull());

  // Drops the GET of the first half, since the check below accepts a single request.
  doer_->requests.clear();
  doer_->Reply(204, "");
  auto del = Delete(Stored("tpm", {{"tpm", Tpm(Str("R"))}}));
  EXPECT_TRUE(del.diagnostics.empty()) << Summaries(del.diagnostics);
  // No purge flag: the platform refuses a collection that is not empty.
  ASSERT_NO_FATAL_FAILURE(test_support::ExpectOneRequest(*doer_, "DELETE", kURL, "<none>"));
}

// A block of another device type is refused at validation, on that block; a
// type the provider does not know, or one without its block, at device_type
// with Create's texts; what cannot be decided yet (an unknown type or block)
// passes.
TEST_F(DeviceCollectionTest, ValidateConfig) {
  struct Case {
    const char* name;
    // A Value and not a string, so that a row can have a type that is still unknown.
    Value type;
    Blocks blocks;
    // The order counts as well, since the whole list is compared at once.
    std::vector<std::string> errors;  // "path: summary: detail"
  };
  // One valid block of each kind, shared by the rows, so that whatever error appears comes from
  // the combination and not from the block's content.
  const Value aws = Aws(Strings({"1"}));
  const Value gcp = Gcp(Strings({"sa"}), NullSet());
  const Value azure = Azure(Str("t"), Strings({"rg"}));
  const Value tpm = Tpm(Str("R"));
  // Each block that does not belong gets its own error at its own path, in the order aws, gcp,
  // azure and not alphabetically. An unsupported type gives a single error, and the blocks beside
  // it are not judged. An unknown block may still turn out to be null, so it passes both as the
  // type's own block and beside another; an unknown type lets everything through for the same
  // reason.
  const std::vector<Case> cases = {
      {"own block only", Str("aws-vm"), {{"aws_vm", aws}}, {}},
      {"gcp with its block", Str("gcp-vm"), {{"gcp_vm", gcp}}, {}},
      {"azure with its block", Str("azure-vm"), {{"azure_vm", azure}}, {}},
      {"tpm with its block", Str("tpm"), {{"tpm", tpm}}, {}},
      {"an unknown own block", Str("tpm"), {{"tpm", Value::Unknown(test_support::TypeAt(schema_, "tpm"))}}, {}},
      {"no block at all", Str("gcp-vm"), {}, {"device_type: GCP Device: gcp_vm is required with device type gcp-vm"}},
      {"gcp beside aws",
       Str("aws-vm"),
       {{"aws_vm", aws}, {"gcp_vm", gcp}},
       {"gcp_vm: GCP Device: gcp_vm is not allowed with device type aws-vm"}},
      {"every other block with tpm",
       Str("tpm"),
       {{"aws_vm", aws}, {"gcp_vm", gcp}, {"azure_vm", azure}, {"tpm", tpm}},
       {"aws_vm: AWS Device: aws_vm is not allowed with device type tpm",
        "gcp_vm: GCP Device: gcp_vm is not allowed with device type tpm",
        "azure_vm: Azure Device: azure_vm is not allowed with device type tpm"}},
      {"tpm beside azure",
       Str("azure-vm"),
       {{"azure_vm", azure}, {"tpm", tpm}},
       {"tpm: TPM Device: tpm block is not allowed with device type azure-vm"}},
      {"an unknown block beside its own waits until it is known",
       Str("aws-vm"),
       {{"aws_vm", aws}, {"tpm", Value::Unknown(test_support::TypeAt(schema_, "tpm"))}},
       {}},
      {"unsupported type",
       Str("raspberry-pi"),
       {{"aws_vm", aws}, {"gcp_vm", gcp}},
       {"device_type: Device Type: Unsupported device collection type \"raspberry-pi\". The device type must be one "
        "of \"aws-vm\", \"gcp-vm\", \"azure-vm\", \"tpm\"."}},
      {"type not known yet", Value::Unknown(tf::Type::String()), {{"aws_vm", aws}, {"gcp_vm", gcp}}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The id is left out, as a user does not set it. An empty list of administrators is no error
    // at this stage.
    std::map<std::string, Value> attrs = {
        {"slug", Str("lab")}, {"display_name", Str("Lab")}, {"admin_emails", Strings({})}, {"device_type", c.type}};
    // The values are copied here, because the rows are const and their blocks have to stay as they
    // are.
    for (const auto& [name, v] : c.blocks) attrs[name] = v;
    auto resp = Validate(Obj(schema_.ObjectType(), attrs));
    std::vector<std::string> got;
    for (const auto& d : resp.diagnostics)
      got.push_back((d.path ? d.path->String() : "<no path>") + ": " + d.summary + ": " + d.detail);
    // An empty list on both sides is how the accepted rows pass.
    EXPECT_EQ(got, c.errors);
  }
}

TEST_F(DeviceCollectionTest, MetadataConfigureAndSchema) {
  EXPECT_EQ(TypeNames("x").first, "kestrelon_device_collection");
  // One response for each call, so that the diagnostics of the two cannot mix.
  tf::ConfigureResponse none, wrong;
  // A separate instance keeps the fixture's configured resource out of this. The first call has no
  // provider data, which is normal while the provider itself is not yet configured, and has to
  // pass quietly. The second gets an int in place of the client.
  Resource fresh;
  fresh.Configure(ctx_, {}, none);
  fresh.Configure(ctx_, {tf::ProviderData(42)}, wrong);
  EXPECT_TRUE(none.diagnostics.empty());
  ASSERT_EQ(wrong.diagnostics.size(), 1u);
  EXPECT_EQ(wrong.diagnostics[0].summary, "Get Kestrelon API client from provider");
  EXPECT_EQ(wrong.diagnostics[0].detail,
            "Expected *v20231101.Client, got: int. Please report this issue to the provider developers.");

  // An unconfigured instance fails with a diagnostic instead of crashing.
  Resource unconfigured;
  // The response starts out holding the prior state. WasSet must still be false afterwards, which
  // shows that the failed Read wrote nothing over it.
  tf::ReadResponse resp{tf::State(&schema_, Stored("tpm")), {}};
  unconfigured.Read(ctx_, {tf::State(&schema_, Stored("tpm"))}, resp);
  EXPECT_TRUE(resp.diagnostics.HasError());
  EXPECT_FALSE(resp.state.WasSet());

  using PM = tf::PlanModifier;
  struct Case {
    // A dot leads into a block: "aws_vm.accounts" is the accounts attribute inside aws_vm.
    std::string path;
    bool required, optional, computed;
    // The empty default lets most rows leave the modifiers out.
    std::vector<PM> modifiers = {};
  };
  // Changing the slug or the device type replaces the collection, while the blocks have no
  // modifier and are updated in place. The aws and azure blocks have required members. Those of
  // gcp and tpm are all optional, which is why the tests above can leave them null.
  const std::vector<Case> cases = {
      {"id", false, false, true},
      {"slug", true, false, false, {PM::kRequiresReplace}},
      {"display_name", true, false, false},
      {"admin_emails", true, false, false, {PM::kUseStateForUnknown}},
      {"device_type", true, false, false, {PM::kRequiresReplace}},
      {"aws_vm", false, true, false},
      {"aws_vm.accounts", true, false, false},
      {"aws_vm.disable_custom_sans", false, true, false},
      {"azure_vm", false, true, false},
      {"azure_vm.resource_groups", true, false, false},
      {"azure_vm.tenant_id", true, false, false},
      {"azure_vm.audience", false, true, false},
      {"azure_vm.disable_custom_sans", false, true, false},
      {"gcp_vm", false, true, false},
      {"gcp_vm.service_accounts", false, true, false},
      {"gcp_vm.project_ids", false, true, false},
      {"gcp_vm.disable_custom_sans", false, true, false},
      {"tpm", false, true, false},
      {"tpm.attestor_roots", false, true, false},
      {"tpm.attestor_intermediates", false, true, false},
      {"tpm.force_cn", false, true, false},
      {"tpm.require_eab", false, true, false},
  };
  size_t count = 0;
  // Adds one for each attribute and one for each member inside it. There are 5 plain attributes,
  // and the blocks give 3 for aws, 5 for azure, 4 for gcp and 5 for tpm, 22 in all. Only one level
  // of nesting is counted, so deeper blocks would need more here.
  for (const auto& a : schema_.attributes) count += 1 + a.attributes.size();
  EXPECT_EQ(count, cases.size());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    tf::Path p;
    // Splits the path at the dots. For "aws_vm.accounts", 15 characters long, the first pass takes
    // "aws_vm" (0 to 6) and moves start to 7; the second finds no dot, takes "accounts" and moves
    // start to 16, which ends the loop.
    for (size_t start = 0; start <= c.path.size();) {
      size_t dot = c.path.find('.', start);
      // The end of the text acts as a last dot, so the final name is handled like the others and
      // start then moves past the end.
      if (dot == std::string::npos) dot = c.path.size();
      p = p.AtName(c.path.substr(start, dot - start));
      start = dot + 1;
    }
    const tf::Attribute* a = schema_.AttributeAtPath(p);
    // Stops at a path the schema does not have, before the pointer is used.
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(std::tie(a->required, a->optional, a->computed), std::tie(c.required, c.optional, c.computed));
    EXPECT_EQ(a->plan_modifiers, c.modifiers);
    EXPECT_FALSE(a->sensitive);
  }
  EXPECT_EQ(schema_.Find("id")->markdown_description, "Internal use only");
  EXPECT_FALSE(schema_.markdown_description.empty());
  EXPECT_FALSE(schema_.Find("slug")->markdown_description.empty());
  EXPECT_FALSE(schema_.Find("tpm")->markdown_description.empty());
}

}  // namespace
}  // namespace kestrelon::provider::device_collection
