// The workload resource against a scripted transport: the PUT body built
// from a plan, the state built from a reply and the prior values, the
// common-name rules, and the failures (each one diagnostic, no state).
#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "apiclient/v20231101/codec.h"
#include "provider/workload/model.h"
#include "provider/workload/resource.h"
#include "resource_fixture.h"

namespace kestrelon::provider::workload {
namespace {

using nlohmann::json;
using test_support::FailureCase;
using test_support::FakeDoer;
using test_support::Op;
using test_support::Str;
using test_support::Summaries;
using tf::Type;
using tf::Value;

// The two slugs in this URL are those of Planned(): "fleet" for the collection and "web" for the
// workload.
constexpr const char* kURL = "https://kestrelon.test/api/device-collections/fleet/workloads/web";
// Agrees with Planned() and adds what a platform fills in by itself: the duration and the reload
// method. It has no hooks, no admin emails and no collection slug, so the tests can see what
// becomes of values the reply leaves out.
constexpr const char* kReply =
    R"({"certificateInfo":{"duration":"24h0m0s","type":"X509"},"commonName":{"static":"web.example"},)"
    R"("displayName":"Web","keyInfo":{"format":"DEFAULT","type":"DEFAULT"},"reloadInfo":{"method":"AUTOMATIC"},)"
    R"("slug":"web","workloadType":"nginx"})";

// The workload has no data source; the fixture wants one.
class NoDataSource : public tf::DataSource {
 public:
  // The three overrides are needed to make the class concrete; their empty bodies leave the
  // responses as they came.
  void Metadata(const tf::Context&, const tf::MetadataRequest&, tf::MetadataResponse&) override {}
  void Schema(const tf::Context&, const tf::SchemaRequest&, tf::SchemaResponse&) override {}
  void Read(const tf::Context&, const tf::ReadDataSourceRequest&, tf::ReadDataSourceResponse&) override {}
};

Value Unknown(const Type& t) { return Value::Unknown(t); }
Value Null(const Type& t) { return Value::Null(t); }
// Texts({}) is an empty list, which is not the same as a null list: the first is sent as [], the
// second is left out.
Value Texts(std::vector<std::string> items) {
  std::vector<Value> values;
  for (auto& s : items) values.push_back(Str(std::move(s)));
  return Value::List(Type::String(), std::move(values));
}

// The value at a path of attribute names; null of string when missing.
Value At(const Value& root, std::initializer_list<const char*> path) {
  // Walks by pointer and copies at the end, so the result stays valid when `root` was a temporary.
  const Value* v = &root;
  for (const char* step : path) {
    v = v->Attribute(step);
    if (!v) return Value();
  }
  return *v;
}

// A copy of `object` with one attribute replaced.
Value With(const Value& object, const std::string& name, Value v) {
  // Replaces one attribute of this object and does not reach into nested ones. To change a nested
  // value, build the whole block anew, for example with Data() or CertInfo(); the new value must
  // have the type the schema gives the attribute.
  std::map<std::string, Value> attrs = object.Attributes();
  attrs[name] = std::move(v);
  return Value::Object(object.type(), std::move(attrs));
}

class WorkloadTest : public test_support::ResourceFixture<Resource, NoDataSource> {
 protected:
  // The type at a path of the schema. The helpers below take their types from here, so they follow
  // the schema instead of repeating it.
  Type T(std::initializer_list<const char*> path) {
    Type t = schema_.ObjectType();
    for (const char* step : path) t = test_support::ChildType(t, step);
    return t;
  }
  // Both parts must be passed, so a test has to say whether the one it does not use is null or
  // empty; the conversion tells the two apart when it reads back.
  Value CommonName(Value statics, Value device_metadata) {
    return test_support::Obj(T({"certificate_data", "common_name"}),
                             {{"static", std::move(statics)}, {"device_metadata", std::move(device_metadata)}});
  }
  // Makes the complete certificate_data block. `common_name` is put in last, so it wins over an
  // entry of that name in `lists`.
  Value Data(Value common_name, std::map<std::string, Value> lists = {}) {
    lists["common_name"] = std::move(common_name);
    return test_support::Obj(T({"certificate_data"}), std::move(lists));
  }
  // The type comes from "sans", but the tests use the block for "organization" too, so these
  // fields have to share one type.
  Value ListBlock(Value statics, Value device_metadata) {
    return test_support::Obj(T({"certificate_data", "sans"}),
                             {{"static", std::move(statics)}, {"device_metadata", std::move(device_metadata)}});
  }
  // The duration may be null, unknown or a text, which stand for not configured, left to the
  // platform and configured.
  Value CertInfo(Value duration) {
    return test_support::Obj(T({"certificate_info"}), {{"type", Str("X509")}, {"duration", std::move(duration)}});
  }
  Value Hook(std::map<std::string, Value> attrs) { return test_support::Obj(T({"hooks", "sign"}), std::move(attrs)); }

  // A plan as Terraform sends it for a configuration without hooks,
  // reload_info and duration.
  Value Planned() {
    // The id, reload_info, hooks and the duration are unknown because the platform may fill them
    // in. An unknown value is not sent, unlike a text the user wrote.
    const Type s = Type::String();
    return test_support::Obj(
        schema_.ObjectType(),
        {{"id", Unknown(s)},
         {"display_name", Str("Web")},
         {"workload_type", Str("nginx")},
         {"slug", Str("web")},
         {"device_collection_slug", Str("fleet")},
         {"admin_emails", test_support::Strings({"ops@example.com"})},
         {"key_info", test_support::Obj(T({"key_info"}), {{"type", Str("DEFAULT")}, {"format", Str("DEFAULT")}})},
         {"reload_info", Unknown(T({"reload_info"}))},
         {"hooks", Unknown(T({"hooks"}))},
         {"certificate_data", Data(CommonName(Str("web.example"), Null(s)))},
         {"certificate_info", CertInfo(Unknown(s))}});
  }
  // What a create of Planned() against kReply stores.
  Value Stored() {
    // Runs a real create instead of writing the state out by hand, so a test that starts from here
    // also depends on Create. It queues its own reply and clears the requests afterwards, so
    // callers count just their own. EXPECT is used because a function that returns a value cannot
    // hold a fatal assertion.
    doer_->Reply(200, kReply);
    auto resp = Create(Planned());
    EXPECT_FALSE(resp.diagnostics.HasError()) << Summaries(resp.diagnostics);
    doer_->requests.clear();
    return resp.state.Raw();
  }
};

// The package's object types are those of the schema: a known object of
// another type would be refused when written to the state.
TEST_F(WorkloadTest, ObjectTypesMatchSchema) {
  // The left side is read from the schema, the right side is what the conversion code uses to
  // build its objects. An attribute added to one of them alone shows up here.
  EXPECT_EQ(T({"certificate_data"}), CertificateDataType());
  EXPECT_EQ(T({"certificate_data", "common_name"}), CertificateFieldType());
  EXPECT_EQ(T({"certificate_data", "country"}), CertificateFieldListType());
  EXPECT_EQ(T({"hooks"}), HooksObjectType());
  EXPECT_EQ(T({"hooks", "renew"}), HookObjectType());
  EXPECT_EQ(T({"reload_info"}), ReloadInfoType());
}

// Each row edits the plan and names members of the PUT body with the JSON
// they must hold; a null expectation means the member is absent.
TEST_F(WorkloadTest, RequestBody) {
  const Type s = Type::String();
  // Members a row does not name are not checked.
  struct Case {
    const char* name;
    std::function<Value(Value)> edit;
    std::map<std::string, json> members;
  };
  // Marks a member that must not be in the body. It is a text and not a JSON null, because null is
  // itself a value to expect: a common name with neither part is sent as "commonName":null.
  const json absent = "<absent>";
  const std::vector<Case> cases = {
      {"platform defaults left out",
       [](Value p) { return p; },
       {{"certificateInfo", {{"type", "X509"}}},
        {"hooks", absent},
        {"reloadInfo", absent},
        {"commonName", {{"static", "web.example"}}},
        {"adminEmails", {"ops@example.com"}},
        {"keyInfo", {{"format", "DEFAULT"}, {"type", "DEFAULT"}}},
        {"displayName", "Web"},
        {"sans", absent}}},
      {"device metadata common name",
       [&](Value p) { return With(p, "certificate_data", Data(CommonName(Null(s), Str("hostname")))); },
       {{"commonName", {{"deviceMetadata", "hostname"}}}}},
      {"empty static falls back to device metadata",
       [&](Value p) { return With(p, "certificate_data", Data(CommonName(Str(""), Str("hostname")))); },
       {{"commonName", {{"deviceMetadata", "hostname"}}}}},
      {"neither is written as null",
       [&](Value p) { return With(p, "certificate_data", Data(CommonName(Null(s), Null(s)))); },
       {{"commonName", json::value_t::null}}},
      {"list blocks: empty static list, device metadata only, null block",
       [&](Value p) {
         // One row for three cases: an empty static list is sent as [], a null list inside a block
         // is left out, and a null block leaves out the whole member.
         return With(p, "certificate_data",
                     Data(CommonName(Str("web.example"), Null(s)),
                          {{"sans", ListBlock(Texts({}), Null(Type::List(s)))},
                           {"organization", ListBlock(Null(Type::List(s)), Texts({"team"}))},
                           {"country", Null(T({"certificate_data", "country"}))}}));
       },
       {{"sans", {{"static", json::array()}}}, {"organization", {{"deviceMetadata", {"team"}}}}, {"country", absent}}},
      {"hooks with only sign",
       [&](Value p) {
         // Unset parts of the hook, such as its shell, stay out of the object, while the empty
         // on_error list is sent as []. The null renew hook leaves no member behind.
         return With(
             p, "hooks",
             test_support::Obj(T({"hooks"}), {{"sign", Hook({{"before", Texts({"stop"})}, {"on_error", Texts({})}})},
                                              {"renew", Null(T({"hooks", "renew"}))}}));
       },
       {{"hooks", {{"sign", {{"before", {"stop"}}, {"onError", json::array()}}}}}}},
      {"duration and reload info as configured",
       [&](Value p) {
         // The two edits build on each other, as `p` is this lambda's own copy. The duration goes
         // out as "24h", the way it was configured, not in the "24h0m0s" form of the replies.
         p = With(p, "certificate_info", CertInfo(Str("24h")));
         return With(p, "reload_info",
                     test_support::Obj(
                         T({"reload_info"}),
                         {{"method", Str("SIGNAL")}, {"pid_file", Str("/run/web.pid")}, {"signal", Value::Int64(1)}}));
       },
       {{"certificateInfo", {{"duration", "24h"}, {"type", "X509"}}},
        {"reloadInfo", {{"method", "SIGNAL"}, {"pidFile", "/run/web.pid"}, {"signal", 1}}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The rows share one doer; the count and the index 0 below rely on an empty list.
    doer_->requests.clear();
    doer_->Reply(200, kReply);
    auto resp = Create(c.edit(Planned()));
    // Fatal, because the lines below index the first request.
    ASSERT_EQ(doer_->requests.size(), 1u) << Summaries(resp.diagnostics);
    EXPECT_EQ(doer_->requests[0].method, "PUT");
    EXPECT_EQ(doer_->requests[0].url, kURL);
    // A request without a body is parsed as JSON null, in which no member is found, so the checks
    // below fail with a message instead of an exception.
    json body = json::parse(doer_->requests[0].body.value_or("null"));
    for (const auto& [key, want] : c.members) {
      if (want == absent) {
        EXPECT_FALSE(body.contains(key)) << key << ": " << body.dump();
      } else {
        // Must come before the lookup and must be fatal: operator[] on this body would insert a
        // missing key as null, and a missing commonName would then pass for the expected null.
        ASSERT_TRUE(body.contains(key)) << key << ": " << body.dump();
        EXPECT_EQ(body[key], want) << key;
      }
    }
  }
}

// Each row: the operation (create with the edited plan as prior value, or
// read with the edited stored state), the reply, and values of the state.
TEST_F(WorkloadTest, StateFromReply) {
  const Type s = Type::String();
  // Made before the loop, because Stored() queues and uses up a reply of its own. The read rows
  // edit copies of it.
  const Value stored = Stored();
  struct Case {
    const char* name;
    // True runs Create on the edited plan, false runs Read on the edited stored state.
    bool create;
    std::function<Value(Value)> edit;
    std::string reply;
    std::vector<std::pair<std::vector<const char*>, Value>> want;
  };
  // `value` is JSON text and replaces the member; nullptr removes it from the reply, which is not
  // the same as passing "null".
  auto reply_with = [](const char* member, const char* value) {
    json r = json::parse(kReply);
    if (value)
      r[member] = json::parse(value);
    else
      r.erase(member);
    return r.dump();
  };
  // Shared by the rows about durations.
  const std::vector<const char*> duration = {"certificate_info", "duration"};
  // "24h" and "24h0m0s" are the same length of time, so the configured text stays and Terraform
  // sees no change; "48h0m0s" is another length and replaces it. When the reply has device
  // metadata, a prior static "web.example" becomes "" but a prior null stays null, so a
  // configuration that never set it shows no difference.
  const std::vector<Case> cases = {
      {"24h kept over 24h0m0s",
       true,
       [&](Value p) { return With(p, "certificate_info", CertInfo(Str("24h"))); },
       kReply,
       {{duration, Str("24h")}}},
      {"48h0m0s replaces 24h",
       true,
       [&](Value p) { return With(p, "certificate_info", CertInfo(Str("24h"))); },
       reply_with("certificateInfo", R"({"duration":"48h0m0s","type":"X509"})"),
       {{duration, Str("48h0m0s")}}},
      {"unknown duration takes the platform's; the rest from the reply and the plan",
       true,
       [](Value p) { return p; },
       kReply,
       {{duration, Str("24h0m0s")},
        {{"id"}, Str("web")},
        {{"device_collection_slug"}, Str("fleet")},
        {{"admin_emails"}, test_support::Strings({"ops@example.com"})},
        {{"hooks"}, Null(T({"hooks"}))},
        {{"reload_info", "method"}, Str("AUTOMATIC")},
        {{"reload_info", "pid_file"}, Null(s)},
        {{"certificate_data", "sans"}, Null(T({"certificate_data", "sans"}))}}},
      {"hooks: an empty list left out by the platform stays empty",
       true,
       [&](Value p) {
         // The reply has a sign hook without "before". The configured empty list must come back as
         // empty and not as null, while the shell, set nowhere, becomes null.
         return With(p, "hooks",
                     test_support::Obj(T({"hooks"}), {{"sign", Hook({{"before", Texts({})}})},
                                                      {"renew", Null(T({"hooks", "renew"}))}}));
       },
       reply_with("hooks", R"({"sign":{}})"),
       {{{"hooks", "sign", "before"}, Texts({})},
        {{"hooks", "sign", "shell"}, Null(s)},
        {{"hooks", "renew"}, Null(T({"hooks", "renew"}))}}},
      {"common name without a value reads back as configured",
       true,
       [&](Value p) { return With(p, "certificate_data", Data(CommonName(Str(""), Null(s)))); },
       reply_with("commonName", nullptr),
       {{{"certificate_data", "common_name", "static"}, Str("")},
        {{"certificate_data", "common_name", "device_metadata"}, Null(s)}}},
      {"device metadata reply over a static one",
       false,
       [](Value p) { return p; },
       reply_with("commonName", R"({"deviceMetadata":"host"})"),
       {{{"certificate_data", "common_name", "static"}, Str("")},
        {{"certificate_data", "common_name", "device_metadata"}, Str("host")}}},
      {"device metadata reply keeps a null static",
       false,
       [&](Value st) { return With(st, "certificate_data", Data(CommonName(Null(s), Str("host")))); },
       reply_with("commonName", R"({"deviceMetadata":"host"})"),
       {{{"certificate_data", "common_name", "static"}, Null(s)},
        {{"certificate_data", "common_name", "device_metadata"}, Str("host")}}},
      {"no keyInfo, no reloadInfo: null blocks; prior slugs and emails kept",
       false,
       [](Value st) { return With(st, "admin_emails", test_support::Strings({"x@example.com"})); },
       [] {
         // Two members have to go, and reply_with changes one, so this reply is built in place.
         json r = json::parse(kReply);
         r.erase("keyInfo");
         r.erase("reloadInfo");
         return r.dump();
       }(),
       {{{"key_info"}, Null(T({"key_info"}))},
        {{"reload_info"}, Null(T({"reload_info"}))},
        {{"admin_emails"}, test_support::Strings({"x@example.com"})},
        {{"device_collection_slug"}, Str("fleet")}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    doer_->Reply(200, c.reply);
    tf::Diagnostics diags;
    Value state;
    if (c.create) {
      auto resp = Create(c.edit(Planned()));
      diags = resp.diagnostics;
      state = resp.state.Raw();
    } else {
      auto resp = Read(c.edit(stored));
      diags = resp.diagnostics;
      state = resp.state.Raw();
    }
    ASSERT_FALSE(diags.HasError()) << Summaries(diags);
    for (const auto& [path, want] : c.want) {
      std::string where;
      for (const char* p : path) where += std::string(p) + ".";
      Value got = state;
      // One step at a time, because At() takes an initializer list and such a list cannot be made
      // from a vector.
      for (const char* p : path) got = At(got, {p});
      EXPECT_EQ(got, want) << where << " = " << got.Display();
    }
  }
}

// In the conversion a non-empty "static" wins over "device_metadata" (Create
// refuses such a plan before converting it).
TEST_F(WorkloadTest, StaticCommonNameWins) {
  // ToApi is called directly here, since going through Create would stop at its own check of the
  // common name and never reach the conversion.
  Value plan = With(Planned(), "certificate_data", Data(CommonName(Str("a"), Str("hostname"))));
  Model m;
  // Reads the plan into the model by the field table, the same form ToApi takes.
  ASSERT_FALSE(tf::Plan(&schema_, plan).Get(ctx_, ModelFields(), &m).HasError());
  auto w = ToApi(m);
  ASSERT_FALSE(w.diags.HasError()) << Summaries(w.diags);
  auto text = api::Marshal(w.value);
  ASSERT_TRUE(text.ok());
  // The whole object is compared, so "hostname" must be gone and not merely come second.
  EXPECT_EQ(json::parse(text.value())["commonName"], json::parse(R"({"static":"a"})"));
}

// The fixed keys of a workload are laid over the one-of's members.
TEST_F(WorkloadTest, FixedKeysWinOverOneOfKeys) {
  api::Workload w;
  // Decoding fills the one-of with the members of this text, including a display name and a slug
  // that clash with the fixed fields set next.
  ASSERT_TRUE(w.UnmarshalJSON(R"({"displayName":"from the one-of","slug":"x","sans":{"static":["a"]}})").ok());
  w.DisplayName = "fixed";
  w.Slug = "web";
  auto text = api::Marshal(w);
  ASSERT_TRUE(text.ok());
  json body = json::parse(text.value());
  // Writing the one-of's members last would give "from the one-of" here and "x" for the slug.
  EXPECT_EQ(body["displayName"], "fixed");
  EXPECT_EQ(body["slug"], "web");
  // No fixed field has this key, so the member of the one-of must get through unchanged.
  EXPECT_EQ(body["sans"], json::parse(R"({"static":["a"]})"));
}

// Both parts of a common name set can never be read back as configured:
// refused at validation, and Create sends nothing for such a plan.
TEST_F(WorkloadTest, CommonNameConflict) {
  const Type s = Type::String();
  struct Case {
    Value statics, device_metadata;
    bool refused;
  };
  // A conflict needs a static name that is known and not empty together with device metadata. ""
  // counts as unset, and an unknown static name passes because it may still turn out empty.
  const std::vector<Case> cases = {
      {Str("a"), Str("host"), true}, {Str("a"), Null(s), false},       {Null(s), Str("host"), false},
      {Str(""), Str("host"), false}, {Unknown(s), Str("host"), false}, {Null(s), Null(s), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.statics.Display() + " / " + c.device_metadata.Display());
    Value plan = With(Planned(), "certificate_data", Data(CommonName(c.statics, c.device_metadata)));
    tf::ValidateConfigResponse resp;
    resource_.ValidateConfig(ctx_, {tf::Config(&schema_, plan)}, resp);
    if (!c.refused) {
      EXPECT_TRUE(resp.diagnostics.empty()) << Summaries(resp.diagnostics);
      continue;
    }
    ASSERT_EQ(resp.diagnostics.size(), 1u);
    // The path is the block and not one of its parts, as neither part is wrong by itself.
    EXPECT_EQ(resp.diagnostics[0].path, tf::Path::Root("certificate_data").AtName("common_name"));
    EXPECT_NE(resp.diagnostics[0].detail.find("mutually exclusive"), std::string::npos);

    doer_->requests.clear();
    // Create has to check again: validation lets an unknown static name pass, and its value may
    // prove to conflict when the plan is applied.
    auto created = Create(plan);
    EXPECT_TRUE(created.diagnostics.HasError());
    // The refusal has to come before the PUT, or a workload would exist that Terraform has no
    // state for.
    EXPECT_TRUE(doer_->requests.empty());
    EXPECT_FALSE(created.state.WasSet());
  }
}

// Every key type the platform accepts passes; another known one is refused
// at plan time on key_info (Terraform finds no line inside an object
// attribute) and, with the same text at key_info.type, before Create sends
// anything. An unknown key type or key_info is judged once known.
TEST_F(WorkloadTest, KeyType) {
  // Holds the list of accepted types in its order, so a type added to KeyTypes() has to be added
  // here as well.
  const std::string refusal =
      R"(Unsupported key type "RSA_1024". The key type must be one of "DEFAULT", "ECDSA_P256", "ECDSA_P384", )"
      R"("ECDSA_P521", "RSA_2048", "RSA_3072", "RSA_4096", "ED25519".)";
  auto key_info = [&](Value type) {
    return test_support::Obj(T({"key_info"}), {{"type", std::move(type)}, {"format", Str("DEFAULT")}});
  };
  struct Case {
    std::string what;
    Value key_info;
    bool refused;
  };
  std::vector<Case> cases;
  // Takes the accepted types from KeyTypes() itself, so a new one is covered without a new row.
  for (std::string_view t : KeyTypes()) cases.push_back({std::string(t), key_info(Str(std::string(t))), false});
  cases.push_back({"RSA_1024", key_info(Str("RSA_1024")), true});
  // The comparison is exact: "rsa_2048" is refused although "RSA_2048" is in the list.
  cases.push_back({"lower case", key_info(Str("rsa_2048")), true});
  // Neither an unknown type nor an unknown block may be refused here, since a configuration can
  // take it from another resource whose value is not there yet.
  cases.push_back({"unknown type", key_info(Unknown(Type::String())), false});
  cases.push_back({"unknown key_info", Unknown(T({"key_info"})), false});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Value plan = With(Planned(), "key_info", c.key_info);
    tf::ValidateConfigResponse resp;
    resource_.ValidateConfig(ctx_, {tf::Config(&schema_, plan)}, resp);
    if (!c.refused) {
      EXPECT_TRUE(resp.diagnostics.empty()) << Summaries(resp.diagnostics);
      continue;
    }
    ASSERT_EQ(resp.diagnostics.size(), 1u) << Summaries(resp.diagnostics);
    EXPECT_EQ(resp.diagnostics[0].summary, "Key Type");
    EXPECT_EQ(resp.diagnostics[0].path, tf::Path::Root("key_info"));
    // The message has to start with the expected text, hence position 0. For the lower-case row
    // just the opening is compared.
    EXPECT_EQ(resp.diagnostics[0].detail.find(c.what == "RSA_1024" ? refusal : "Unsupported key type \"rsa_2048\""), 0u)
        << resp.diagnostics[0].detail;
    // The path of this diagnostic stops at key_info, so the text has to name the inner attribute.
    EXPECT_NE(resp.diagnostics[0].detail.find("At key_info.type."), std::string::npos);

    doer_->requests.clear();
    auto created = Create(plan);
    // The same refusal at apply time, now with the full path to the type. One diagnostic and no
    // request show that Create stopped at it.
    ASSERT_EQ(created.diagnostics.size(), 1u) << Summaries(created.diagnostics);
    EXPECT_EQ(created.diagnostics[0].path, tf::Path::Root("key_info").AtName("type"));
    EXPECT_EQ(created.diagnostics[0].summary, "Key Type");
    EXPECT_TRUE(doer_->requests.empty());
    EXPECT_FALSE(created.state.WasSet());
  }
}

TEST_F(WorkloadTest, FailuresReportAndWriteNoState) {
  const Value stored = Stored();
  // Has another name than the stored state, so the update rows can prove that messages use the
  // planned name: they say "Web 2" and not "Web".
  Value renamed = With(Planned(), "display_name", Str("Web 2"));
  auto reply_without = [](const char* member) {
    json r = json::parse(kReply);
    r.erase(member);
    return r.dump();
  };
  // A valid reply for a different workload. Storing it would bind this resource to that other one.
  const std::string other = [] {
    json r = json::parse(kReply);
    r["slug"] = "api";
    return r.dump();
  }();
  const std::string no_cert = reply_without("certificateInfo");
  // The create rows follow the reply through its stages: transport, status, JSON syntax, member
  // types, object or not, slug present, slug as asked, and last the conversion to the state, which
  // has summaries of its own. Create and update messages name the workload by its display name,
  // read and delete messages by its slug.
  const std::vector<FailureCase> cases = {
      {Op::kCreate, [](FakeDoer& d) { d.Fail("connection reset"); }, "Kestrelon API Client Error",
       R"(Failed to create workload "Web": connection reset)"},
      {Op::kCreate, [](FakeDoer& d) { d.Reply(404, R"({"message":"no such collection"})", "rid-1"); },
       "Kestrelon API Response Error",
       R"(Request "rid-1" received status 404 creating workload "Web": no such collection)"},
      {Op::kCreate, [](FakeDoer& d) { d.Reply(200, "{\"slug\":"); }, "Kestrelon API Client Error",
       R"(Failed to unmarshal workload "Web": )"},
      {Op::kCreate, [](FakeDoer& d) { d.Reply(200, R"({"slug":"web","hooks":[]})"); }, "Kestrelon API Client Error",
       R"(Failed to unmarshal workload "Web": error reading 'hooks')"},
      {Op::kCreate, [](FakeDoer& d) { d.Reply(200, "null"); }, "Kestrelon API Client Error",
       R"(Failed to unmarshal workload "Web": the reply is not an object)"},
      {Op::kCreate, [](FakeDoer& d) { d.Reply(200, R"({"slug":""})"); }, "Kestrelon API Client Error",
       R"(Failed to unmarshal workload "Web": the reply has no "slug")"},
      {Op::kCreate, [&](FakeDoer& d) { d.Reply(200, other); }, "Kestrelon API Client Error",
       R"(Failed to unmarshal workload "Web": the reply is for slug "api", not "web")"},
      {Op::kCreate, [&](FakeDoer& d) { d.Reply(200, no_cert); }, "parse workload response",
       R"(The reply for workload "web" holds no "certificateInfo".)"},
      {Op::kCreate,
       [](FakeDoer& d) { d.Reply(200, R"({"slug":"web","certificateInfo":{"type":"X509"},"commonName":"x"})"); },
       "parse static common name", ""},
      {Op::kUpdate, [](FakeDoer& d) { d.Reply(500, R"({"message":"boom"})", ""); }, "Kestrelon API Response Error",
       R"(Request "" received status 500 updating workload "Web 2": boom)"},
      {Op::kUpdate, [](FakeDoer& d) { d.Fail("EOF"); }, "Kestrelon API Client Error",
       R"(Failed to update workload "Web 2": EOF)"},
      {Op::kRead, [](FakeDoer& d) { d.Fail("EOF"); }, "Kestrelon API Client Error",
       R"(Failed to read workload "web": EOF)"},
      {Op::kRead, [](FakeDoer& d) { d.Reply(503, "maintenance", "rid-2"); }, "Kestrelon API Response Error",
       R"(Request "rid-2" received status 503 reading workload "web": maintenance)"},
      {Op::kRead, [](FakeDoer& d) { d.Reply(200, "[1,2"); }, "Kestrelon API Client Error",
       R"(Failed to unmarshal workload "web": )"},
      {Op::kRead, [&](FakeDoer& d) { d.Reply(200, other); }, "Kestrelon API Client Error",
       R"(Failed to unmarshal workload "web": the reply is for slug "api", not "web")"},
      {Op::kDelete, [](FakeDoer& d) { d.Fail("connection reset"); }, "Kestrelon API Client Error",
       R"(Failed to delete workload "web": connection reset)"},
      {Op::kDelete, [](FakeDoer& d) { d.Reply(404, R"({"message":"gone"})", "rid-3"); }, "Kestrelon API Response Error",
       R"(Request "rid-3" received status 404 deleting workload "web": gone)"},
  };
  // Built once and looked up by operation for each row. The last argument is the data source's
  // configuration, empty because there is no data source.
  auto run = Operations(Planned(), stored, renamed, {});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.detail);
    // Drops any reply an earlier row left unused, so that a row is answered by its own script.
    doer_->replies.clear();
    c.script(*doer_);
    test_support::Outcome out = run.at(c.op)();
    ASSERT_EQ(out.diagnostics.size(), 1u) << Summaries(out.diagnostics);
    EXPECT_EQ(out.diagnostics[0].summary, c.summary);
    // rfind from position 0 tests for a prefix. Expected texts can therefore stop where the
    // decoder's wording begins, and an empty one matches any detail.
    EXPECT_EQ(out.diagnostics[0].detail.rfind(c.detail, 0), 0u) << out.diagnostics[0].detail;
    EXPECT_FALSE(out.state_written);
  }
}

TEST_F(WorkloadTest, ReadGoneAndDeleteStatuses) {
  const Value stored = Stored();
  // On a read a 404 means the workload no longer exists: the state becomes null without a
  // diagnostic, where a 503 or a 404 on delete is an error.
  doer_->Reply(404, R"({"message":"workload web not found"})");
  auto read = Read(stored);
  EXPECT_TRUE(read.diagnostics.empty()) << Summaries(read.diagnostics);
  EXPECT_TRUE(read.state.Raw().IsNull());

  // Both statuses count as deleted, and neither needs a body.
  for (int status : {204, 200}) {
    SCOPED_TRACE(status);
    // Stored() has already cleared its request, but the read above and the first round of this
    // loop leave theirs.
    doer_->requests.clear();
    doer_->Reply(status, "");
    auto del = Delete(stored);
    EXPECT_TRUE(del.diagnostics.empty()) << Summaries(del.diagnostics);
    ASSERT_NO_FATAL_FAILURE(test_support::ExpectOneRequest(*doer_, "DELETE", kURL, "<none>"));
  }
}

// Left out of the configuration, the platform's reload method, hooks and
// duration must not plan an update that the next apply would undo again:
// only a plan that differs in nothing else settles to the prior state.
TEST_F(WorkloadTest, PlatformDefaultsPlanNoChange) {
  // This state holds what the platform filled in: the duration "24h0m0s", the reload method
  // "AUTOMATIC" and null hooks.
  const Value stored = Stored();
  const Type s = Type::String();
  // The configuration: what Planned() leaves to the platform is null there.
  auto config_of = [&](const Value& plan) {
    // The plan shows a value that was left out as unknown. The configuration has null there, and
    // that is how ModifyPlan can tell "not configured" from a value that is not known yet.
    Value c = With(plan, "id", Null(s));
    c = With(c, "reload_info", Null(T({"reload_info"})));
    c = With(c, "hooks", Null(T({"hooks"})));
    return With(c, "certificate_info", CertInfo(Null(s)));
  };
  struct Case {
    const char* name;
    Value plan, config;
    // True when the result must be the prior state, false when the plan must stay as it was.
    bool settles;
  };
  const Value renamed = With(Planned(), "display_name", Str("Web 2"));
  // "48h" is a real change against the stored "24h0m0s", not another way to write it.
  const Value longer = With(Planned(), "certificate_info", CertInfo(Str("48h")));
  // In the last row config_of() has set the duration to null like the other defaults, so the
  // configured "48h" is put back.
  const std::vector<Case> cases = {
      {"nothing configured changed", Planned(), config_of(Planned()), true},
      {"a new display name", renamed, config_of(renamed), false},
      {"a configured duration", longer, With(config_of(longer), "certificate_info", CertInfo(Str("48h"))), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Value& config = c.config;
    tf::ModifyPlanRequest req{tf::Config(&schema_, config), tf::State(&schema_, stored), tf::Plan(&schema_, c.plan)};
    // The response starts out with the proposed plan, so leaving it alone means accepting it.
    tf::ModifyPlanResponse resp{tf::Plan(&schema_, c.plan), {}, {}};
    resource_.ModifyPlan(ctx_, req, resp);
    EXPECT_TRUE(resp.diagnostics.empty()) << Summaries(resp.diagnostics);
    // When it settles, the plan equals the prior state in every attribute, the id included, and
    // Terraform has nothing to do. Otherwise the unknown values stay, to be filled in from the
    // reply to the update.
    EXPECT_EQ(resp.plan.Raw(), c.settles ? stored : c.plan) << resp.plan.Raw().Display();
  }
}

// A request that names one workload is never sent with an empty slug.
TEST_F(WorkloadTest, EmptySlugsSendNothing) {
  const Value stored = Stored();
  struct Case {
    const char* attribute;
    Op op;
    const char* detail;
  };
  // Either slug being empty is enough to stop a request, and the message says which one. The read
  // row shows `workload ""` because it names the workload by the very slug that is empty.
  const std::vector<Case> cases = {
      {"slug", Op::kCreate, R"(Failed to create workload "Web": the workload slug is empty)"},
      {"device_collection_slug", Op::kCreate,
       R"(Failed to create workload "Web": the device collection slug is empty)"},
      {"slug", Op::kRead, R"(Failed to read workload "": the workload slug is empty)"},
      {"device_collection_slug", Op::kDelete,
       R"(Failed to delete workload "web": the device collection slug is empty)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.detail);
    doer_->requests.clear();
    // The plan and the state get the same empty slug; the operation of the row decides which of
    // them is used.
    Value planned = With(Planned(), c.attribute, Str(""));
    Value state = With(stored, c.attribute, Str(""));
    test_support::Outcome out = Operations(planned, state, planned, {}).at(c.op)();
    // With an empty workload slug the URL would end in "/workloads/" and name no workload any
    // more.
    EXPECT_TRUE(doer_->requests.empty());
    ASSERT_EQ(out.diagnostics.size(), 1u) << Summaries(out.diagnostics);
    EXPECT_EQ(out.diagnostics[0].detail, c.detail);
    EXPECT_FALSE(out.state_written);
  }
}

// Only the "x509Fields" lookup may fail with the schema still built; the
// workload's own lookup is not checked at all.
TEST(WorkloadSchemaTest, FailedLookups) {
  // `built` tells whether the schema has its attributes in spite of the failed lookup, `errors`
  // how many diagnostics are reported.
  struct Case {
    const char* failing;
    bool built;
    size_t errors;
  };
  // A failed "x509Fields" lookup is reported and building goes on; a failed "workload" lookup is
  // not even reported; the two others end with one error and an empty schema.
  const std::vector<Case> cases = {
      {"x509Fields", true, 1}, {"workload", true, 0}, {"endpointHook", false, 1}, {"endpointReloadInfo", false, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.failing);
    std::vector<std::string> asked;
    // Stands in for the real lookup: notes each name asked for, fails the one of this row and
    // passes the rest on to the real descriptions.
    DescribeFn describe = [&](std::string_view component) -> base::Result<descriptions::Description> {
      asked.emplace_back(component);
      if (component == c.failing) return base::Error{"no schema found"};
      return descriptions::Describe(component);
    };
    tf::SchemaResponse resp;
    BuildSchema(describe, resp);
    EXPECT_EQ(resp.diagnostics.size(), c.errors);
    for (const auto& d : resp.diagnostics) EXPECT_EQ(d.summary, "Parse Kestrelon OpenAPI spec");
    // The 11 are the top-level attributes, the same ones Planned() lists. A schema that is not
    // built must have none, rather than those made before the failure.
    EXPECT_EQ(resp.schema.attributes.size(), c.built ? 11u : 0u);
    if (c.built) {
      // Fixes the order and shows that each component is asked for once. The row with the failing
      // "x509Fields" is checked as well, so the lookups after it must still take place.
      EXPECT_EQ(asked, (std::vector<std::string>{"workload", "endpointCertificateInfo", "x509Fields", "endpointHook",
                                                 "endpointHooks", "endpointKeyInfo", "endpointReloadInfo"}));
    }
  }
}

}  // namespace
}  // namespace kestrelon::provider::workload
