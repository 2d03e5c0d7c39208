// Every resource and data source of the provider, found by type name among
// the registered ones, run against a stand-in platform that holds one object
// per kind and answers each request for it (POST 201, GET and PUT 200 with
// the object, DELETE 204), except that one chosen request gets a rewritten
// reply. Plans are made from a configuration the way the framework makes
// them, so a kind's entry is only its configuration and the platform's
// object.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "fake_api.h"
#include "provider/provider.h"
#include "tf/codec/json.h"
#include "tf/data.h"
#include "tf/data_source.h"
#include "tf/fw/plan.h"
#include "tf/resource.h"
#include "tf/schema.h"

namespace kestrelon::test_support {

// Holds bare pointers, so copying a Kind is cheap but the texts must outlive it. The tables below
// meet this by using string literals.
struct Kind {
  const char* type_name;
  // Must decode under the schema's object type, otherwise Platform stops before it has a plan and
  // ready() stays false.
  const char* config;  // the configuration, as JSON
  // Sent unchanged as the body of POST, GET and PUT replies alike, so one text has to serve
  // create, read and update.
  const char* object;  // the platform's object, as JSON
};

// The same ID is spelled out inside the raw strings of the provisioner and webhook entries, which
// cannot refer to this constant. Change them together.
constexpr const char* kAuthorityID = "4d7eb290-cd0f-4aa1-ba95-7caf4adf8fac";

// One object of each kind: the configuration and what the platform holds.
inline const std::vector<Kind>& Resources() {
  // Built once, on the first call, so the returned reference stays valid for the rest of the run.
  // The objects differ from their configurations on purpose: timestamps carry offsets such as
  // +02:00 and fractions of one or three digits, and the instance's data is a string in the
  // configuration but an object in the reply.
  static const std::vector<Kind> kinds = {
      {"kestrelon_authority",
       R"({"name":"my-ca","type":"devops","subdomain":"my-ca","admin_emails":["admin@example.com"]})",
       R"({"id":"5b7e2a4c-1f3d-4c8e-9a6b-2d0f1e3c4b5a","name":"my-ca","type":"devops",)"
       R"("domain":"my-ca.local.ca.kestrelon.test","fingerprint":"ab12","root":"PEM",)"
       R"("createdAt":"2023-11-01T10:00:00.123+02:00","adminEmails":["admin@example.com"]})"},
      {"kestrelon_provisioner",
       R"({"authority_id":"4d7eb290-cd0f-4aa1-ba95-7caf4adf8fac","name":"p","type":"X5C","x5c":{"roots":["pem"]}})",
       R"({"id":"P1","name":"p","type":"X5C","createdAt":"2024-05-06T07:08:09.123Z","roots":["pem"]})"},
      {"kestrelon_collection", R"({"slug":"devices","display_name":"Devices"})",
       R"({"createdAt":"2023-03-12T02:30:53.708Z","displayName":"Devices","instanceCount":0,"slug":"devices",)"
       R"("updatedAt":"2023-03-12T04:30:53.1+02:00"})"},
      {"kestrelon_collection_instance", R"({"collection_slug":"devices","id":"laptop-1","data":"{\"a\":1}"})",
       R"({"createdAt":"2024-05-06T07:08:09.123Z","data":{"a":1},"id":"laptop-1",)"
       R"("updatedAt":"2024-05-06T09:08:09.5+02:00"})"},
      {"kestrelon_attestation_authority", R"({"name":"tpm","attestor_roots":"ROOTS"})",
       R"({"attestorRoots":"ROOTS","createdAt":"2024-05-06T07:08:09.5-07:00","id":"aa-1","name":"tpm",)"
       R"("root":"PEM","slug":"tpm"})"},
      {"kestrelon_provisioner_webhook",
       R"({"authority_id":"4d7eb290-cd0f-4aa1-ba95-7caf4adf8fac","provisioner_id":"p1","name":"hook1",)"
       R"("kind":"ENRICHING","cert_type":"X509","server_type":"EXTERNAL","url":"https://hooks.example/x"})",
       R"({"certType":"X509","id":"0b8f3c1e-59d2-4f6a-9e0c-1d2e3f4a5b6c","kind":"ENRICHING","name":"hook1",)"
       R"("serverType":"EXTERNAL","url":"https://hooks.example/x","secret":"c2VjcmV0"})"},
      {"kestrelon_device_collection",
       R"({"slug":"lab","display_name":"Lab","admin_emails":["ops@example.test"],"device_type":"aws-vm",)"
       R"("aws_vm":{"accounts":["1"]}})",
       R"({"deviceType":"aws-vm","deviceTypeConfiguration":{"accounts":["1"]},"displayName":"Lab","slug":"lab"})"},
      {"kestrelon_workload",
       R"({"display_name":"Web","workload_type":"nginx","slug":"web","device_collection_slug":"fleet",)"
       R"("admin_emails":["ops@example.com"],"key_info":{"type":"DEFAULT","format":"DEFAULT"},)"
       R"("certificate_data":{"common_name":{"static":"web.example"}},"certificate_info":{"type":"X509"}})",
       R"({"certificateInfo":{"duration":"24h0m0s","type":"X509"},"commonName":{"static":"web.example"},)"
       R"("displayName":"Web","keyInfo":{"format":"DEFAULT","type":"DEFAULT"},"reloadInfo":{"method":"AUTOMATIC"},)"
       R"("slug":"web","workloadType":"nginx"})"},
  };
  return kinds;
}

inline const std::vector<Kind>& DataSources() {
  // Filled by a lambda that runs once. Its configurations hold just the identifiers used for the
  // lookup, while the platform's object is borrowed from Resources(), so a resource and its data
  // source are tested against the same reply.
  static const std::vector<Kind> kinds = [] {
    auto object_of = [](const std::string& type_name) {
      // A linear search by content, since type_name is a std::string here. The pointer returned
      // belongs to a literal and stays valid after the lambda ends.
      for (const Kind& k : Resources())
        if (type_name == k.type_name) return k.object;
      // A name without a resource entry gives an empty body rather than a failure here, so a
      // misspelt name shows up only when a step reads the reply.
      return "";
    };
    return std::vector<Kind>{
        {"kestrelon_authority", R"({"id":"5b7e2a4c-1f3d-4c8e-9a6b-2d0f1e3c4b5a"})", object_of("kestrelon_authority")},
        {"kestrelon_provisioner", R"({"authority_id":"4d7eb290-cd0f-4aa1-ba95-7caf4adf8fac","id":"P1"})",
         object_of("kestrelon_provisioner")},
        {"kestrelon_collection", R"({"slug":"devices"})", object_of("kestrelon_collection")},
        {"kestrelon_collection_instance", R"({"collection_slug":"devices","id":"laptop-1"})",
         object_of("kestrelon_collection_instance")},
        {"kestrelon_attestation_authority", R"({"id":"aa-1"})", object_of("kestrelon_attestation_authority")},
        {"kestrelon_provisioner_webhook",
         R"({"authority_id":"4d7eb290-cd0f-4aa1-ba95-7caf4adf8fac","provisioner_id":"p1","name":"hook1"})",
         object_of("kestrelon_provisioner_webhook")},
    };
  }();
  return kinds;
}

// The stand-in platform. `rewrite_at` counts requests from 0; -1 rewrites none.
class PlatformDoer : public api::HttpRequestDoer {
 public:
  // Builds the ordinary reply completely before the rewrite, so the callback can change status,
  // headers or body and its changes are the last word.
  base::Result<api::Response> Do(const base::Context&, const api::Request& request) override {
    api::Response r;
    r.header.Set("X-Request-Id", "req-1");
    if (request.method == "DELETE") {
      r.status_code = 204;
    } else {
      r.status_code = request.method == "POST" ? 201 : 200;
      r.body = object;
    }
    // The counter moves on every request, rewritten or not. With rewrite_at = 1 the first request
    // compares 0 and passes unchanged, and the second compares 1 and is rewritten. An empty
    // callback is skipped.
    if (calls++ == rewrite_at && rewrite) rewrite(r);
    return r;
  }

  std::string object;
  int rewrite_at = -1;
  std::function<void(api::Response&)> rewrite;
  // Run sets this back to 0, so rewrite_at counts within one step, and afterwards this holds the
  // number of requests that step made.
  int calls = 0;
};

// kDataRead needs a Platform built with data_source true, and the other steps need one built with
// false, because Run uses the matching pointer without testing it.
enum class Step { kCreate, kRead, kUpdate, kDelete, kDataRead };

inline const char* StepName(Step s) {
  switch (s) {
    case Step::kCreate:
      return "create";
    case Step::kRead:
      return "read";
    case Step::kUpdate:
      return "update";
    case Step::kDelete:
      return "delete";
    case Step::kDataRead:
      return "data source read";
  }
  return "";
}

// What a step left: its diagnostics and the state it wrote (null if none).
struct StepResult {
  tf::Diagnostics diagnostics;
  // Needed beside the state because the response does not start out empty for most steps: Read,
  // Update and Delete begin with the prior state, so the value alone cannot tell whether the step
  // wrote it.
  bool state_written = false;
  tf::Value state;
};

// One kind's resource (or data source) with its schema, configured with a
// client of the stand-in platform.
class Platform {
 public:
  // Creates each registered type in turn and keeps the one whose metadata gives the wanted name,
  // then fetches its schema, configures it and plans from the configuration. A failed lookup or
  // decode returns early with ready() false, so check ready() before calling Run.
  Platform(const Kind& kind, bool data_source) : kind_(kind), data_source_(data_source) {
    // The final 0 keeps a value already in the environment, so logging can still be turned on from
    // outside.
    setenv("TF_LOG_PROVIDER_PROVIDER", "off", 0);  // thousands of runs: their log lines are not the point
    doer_->object = kind.object;
    provider::KestrelonProvider p("test");
    const tf::Context ctx = tf::Context::Background();
    if (data_source) {
      for (const auto& factory : p.DataSources()) {
        auto d = factory();
        tf::MetadataResponse m;
        d->Metadata(ctx, {"kestrelon"}, m);
        if (m.type_name == kind.type_name) ds_ = std::move(d);
      }
    } else {
      for (const auto& factory : p.Resources()) {
        auto r = factory();
        tf::MetadataResponse m;
        r->Metadata(ctx, {"kestrelon"}, m);
        if (m.type_name == kind.type_name) resource_ = std::move(r);
      }
    }
    // A constructor cannot use the ASSERT_ macros, which return from the function with a value of
    // type void, so an EXPECT_ is paired with an explicit return.
    EXPECT_TRUE(resource_ || ds_) << "no such type " << kind.type_name;
    if (!resource_ && !ds_) return;
    tf::SchemaResponse s;
    tf::ConfigureResponse c;
    // Requests made through this client reach doer_ instead of the network, so the address only
    // has to be well formed.
    auto client = api::NewClient("https://kestrelon.test/api", {api::WithHTTPClient(doer_)});
    EXPECT_TRUE(client.ok());
    // The provider data must hold exactly a ClientPtr, as it is recognised by the type it holds. A
    // failed client becomes a null pointer instead of an access to a missing value.
    tf::ConfigureRequest configure{provider::calls::ClientPtr(client.ok() ? client.value() : nullptr)};
    if (ds_) {
      ds_->Schema(ctx, {}, s);
      ds_->Configure(ctx, configure, c);
    } else {
      resource_->Schema(ctx, {}, s);
      resource_->Configure(ctx, configure, c);
    }
    EXPECT_FALSE(s.diagnostics.HasError() || c.diagnostics.HasError());
    // Kept as a member because the Config, Plan and State objects made in Run point to it.
    schema_ = s.schema;
    auto config = tf::codec::DecodeJSON(kind.config, schema_.ObjectType());
    EXPECT_TRUE(config.ok()) << kind.type_name << ": " << (config.ok() ? "" : config.error().message);
    if (!config.ok()) return;
    config_ = *config;
    // Defaults go in first, so an attribute that receives one is no longer null when the remaining
    // computed nulls are marked unknown.
    planned_ = tf::fw::MarkComputedNullsUnknown(schema_, tf::fw::ApplyDefaults(schema_, config_, config_), config_);
    ready_ = true;
  }

  bool ready() const { return ready_; }
  PlatformDoer& doer() { return *doer_; }
  const tf::Value& planned() const { return planned_; }

  // Runs `step` against the stand-in; `stored` is the prior state of Read,
  // Update and Delete.
  StepResult Run(Step step, const tf::Value& stored) {
    const tf::Context ctx = tf::Context::Background();
    // Restarts the request index, so that rewrite_at means the same request however many steps ran
    // before on this Platform.
    doer_->calls = 0;
    // A null that still carries the object type, which is how a resource that does not exist yet
    // is represented.
    const tf::Value none = tf::Value::Null(schema_.ObjectType());
    // Generic because each response is a different type with the same diagnostics and state
    // members.
    auto done = [](const auto& resp) { return StepResult{resp.diagnostics, resp.state.WasSet(), resp.state.Raw()}; };
    switch (step) {
      case Step::kCreate: {
        tf::CreateRequest req{tf::Config(&schema_, config_), tf::Plan(&schema_, planned_)};
        tf::CreateResponse resp{tf::State(&schema_, none), {}};
        resource_->Create(ctx, req, resp);
        return done(resp);
      }
      case Step::kRead: {
        tf::ReadRequest req{tf::State(&schema_, stored)};
        tf::ReadResponse resp{tf::State(&schema_, stored), {}};
        resource_->Read(ctx, req, resp);
        return done(resp);
      }
      // The plan equals the prior state, so the step exercises the request and the handling of its
      // reply rather than a change of attributes.
      case Step::kUpdate: {
        tf::UpdateRequest req{tf::Config(&schema_, config_), tf::Plan(&schema_, stored), tf::State(&schema_, stored)};
        tf::UpdateResponse resp{tf::State(&schema_, stored), {}};
        resource_->Update(ctx, req, resp);
        return done(resp);
      }
      case Step::kDelete: {
        tf::DeleteRequest req{tf::State(&schema_, stored)};
        tf::DeleteResponse resp{tf::State(&schema_, stored), {}};
        resource_->Delete(ctx, req, resp);
        return done(resp);
      }
      // Ignores `stored`: a data source has no prior state, and its response starts from the
      // configuration.
      case Step::kDataRead: {
        tf::ReadDataSourceRequest req{tf::Config(&schema_, config_)};
        tf::ReadDataSourceResponse resp{tf::State(&schema_, config_), {}};
        ds_->Read(ctx, req, resp);
        return done(resp);
      }
    }
    return {};
  }

 private:
  Kind kind_;
  bool data_source_;
  // Shared between the client and this object, so a test can set up the rewrite through doer()
  // after the client has been built.
  std::shared_ptr<PlatformDoer> doer_ = std::make_shared<PlatformDoer>();
  // At most one of these two is set, according to data_source.
  std::unique_ptr<tf::Resource> resource_;
  std::unique_ptr<tf::DataSource> ds_;
  tf::Schema schema_;
  tf::Value config_, planned_;
  bool ready_ = false;
};

}  // namespace kestrelon::test_support
