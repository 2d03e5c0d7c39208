// A fixture for one resource and its data source against a FakeDoer: both
// get their schemas and a configured client in SetUp, and each operation is
// one call that builds the request and the prefilled response the way the
// framework would.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "fake_api.h"
#include "tf/data.h"
#include "tf/data_source.h"
#include "tf/diagnostics.h"
#include "tf/resource.h"
#include "tf/schema.h"
#include "tf/value.h"

namespace kestrelon::test_support {

inline const tf::Value& At(const tf::Value& v, const char* name) { return *v.Attribute(name); }

enum class Op { kCreate, kRead, kUpdate, kDelete, kDataRead };

// What an operation left behind: its diagnostics and whether it wrote state.
struct Outcome {
  tf::Diagnostics diagnostics;
  bool state_written = false;
};
template <class Response>
Outcome OutcomeOf(const Response& r) {
  return {r.diagnostics, r.state.WasSet()};
}

// The one request sent: its method, URL and body ("<none>" for no body).
inline void ExpectOneRequest(const FakeDoer& doer, const std::string& method, const std::string& url,
                             const std::string& body) {
  ASSERT_EQ(doer.requests.size(), 1u);
  EXPECT_EQ(doer.requests[0].method, method);
  EXPECT_EQ(doer.requests[0].url, url);
  EXPECT_EQ(doer.requests[0].body.value_or("<none>"), body);
}

template <class ResourceT, class DataSourceT>
class ResourceFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    tf::SchemaResponse s;
    resource_.Schema(ctx_, {}, s);
    ASSERT_FALSE(s.diagnostics.HasError()) << Summaries(s.diagnostics);
    schema_ = s.schema;
    tf::SchemaResponse ds;
    data_source_.Schema(ctx_, {}, ds);
    ASSERT_FALSE(ds.diagnostics.HasError()) << Summaries(ds.diagnostics);
    ds_schema_ = ds.schema;

    tf::ConfigureRequest configure{provider::calls::ClientPtr(NewTestClient(doer_))};
    tf::ConfigureResponse r1, r2;
    resource_.Configure(ctx_, configure, r1);
    data_source_.Configure(ctx_, configure, r2);
    ASSERT_TRUE(r1.diagnostics.empty() && r2.diagnostics.empty());
  }

  tf::CreateResponse Create(const tf::Value& plan) {
    tf::CreateRequest req{tf::Config(&schema_, plan), tf::Plan(&schema_, plan)};
    tf::CreateResponse resp{tf::State(&schema_, tf::Value::Null(schema_.ObjectType())), {}};
    resource_.Create(ctx_, req, resp);
    return resp;
  }
  // `prior` is the state before the update; the response starts from it.
  tf::UpdateResponse Update(const tf::Value& plan, const tf::Value& prior) {
    tf::UpdateRequest req{tf::Config(&schema_, plan), tf::Plan(&schema_, plan), tf::State(&schema_, prior)};
    tf::UpdateResponse resp{tf::State(&schema_, prior), {}};
    resource_.Update(ctx_, req, resp);
    return resp;
  }
  tf::ReadResponse Read(const tf::Value& state) {
    tf::ReadRequest req{tf::State(&schema_, state)};
    tf::ReadResponse resp{tf::State(&schema_, state), {}};
    resource_.Read(ctx_, req, resp);
    return resp;
  }
  tf::DeleteResponse Delete(const tf::Value& state) {
    tf::DeleteRequest req{tf::State(&schema_, state)};
    tf::DeleteResponse resp{tf::State(&schema_, state), {}};
    resource_.Delete(ctx_, req, resp);
    return resp;
  }
  tf::ImportStateResponse Import(const std::string& id) {
    tf::ImportStateResponse resp{tf::State(&schema_, tf::Value::Null(schema_.ObjectType())), {}};
    resource_.ImportState(ctx_, {id}, resp);
    return resp;
  }
  // The data source read with a config of these attributes (the others null).
  tf::ReadDataSourceResponse ReadDataSource(std::map<std::string, tf::Value> config_attrs) {
    tf::Value config = Obj(ds_schema_.ObjectType(), std::move(config_attrs));
    tf::ReadDataSourceRequest req{tf::Config(&ds_schema_, config)};
    tf::ReadDataSourceResponse resp{tf::State(&ds_schema_, config), {}};
    data_source_.Read(ctx_, req, resp);
    return resp;
  }

  // A runner for each operation: create `planned`, update `stored` to
  // `update_plan`, read and delete `stored`, and read the data source with
  // `data_config`.
  std::map<Op, std::function<Outcome()>> Operations(tf::Value planned, tf::Value stored, tf::Value update_plan,
                                                    std::map<std::string, tf::Value> data_config) {
    return {{Op::kCreate, [this, planned] { return OutcomeOf(Create(planned)); }},
            {Op::kUpdate, [this, update_plan, stored] { return OutcomeOf(Update(update_plan, stored)); }},
            {Op::kRead, [this, stored] { return OutcomeOf(Read(stored)); }},
            {Op::kDelete, [this, stored] { return OutcomeOf(Delete(stored)); }},
            {Op::kDataRead, [this, data_config] { return OutcomeOf(ReadDataSource(data_config)); }}};
  }

  // The type names the resource and the data source report.
  std::pair<std::string, std::string> TypeNames(const std::string& provider_type_name) {
    tf::MetadataResponse m1, m2;
    resource_.Metadata(ctx_, {provider_type_name}, m1);
    data_source_.Metadata(ctx_, {provider_type_name}, m2);
    return {m1.type_name, m2.type_name};
  }

  const tf::Context ctx_ = tf::Context::Background();
  std::shared_ptr<FakeDoer> doer_ = std::make_shared<FakeDoer>();
  ResourceT resource_;
  DataSourceT data_source_;
  tf::Schema schema_, ds_schema_;
};

// Configure on a fresh resource and a fresh data source: without provider
// data there is no diagnostic; with data of the wrong type there is one, of
// this summary and (unless `detail` is empty) this detail.
template <class ResourceT, class DataSourceT>
void ExpectConfigureRefusesWrongData(const tf::Context& ctx, const std::string& summary, const std::string& detail) {
  for (bool as_resource : {true, false}) {
    tf::ConfigureResponse none, wrong;
    ResourceT r;
    DataSourceT d;
    if (as_resource) {
      r.Configure(ctx, {}, none);
      r.Configure(ctx, {tf::ProviderData(42)}, wrong);
    } else {
      d.Configure(ctx, {}, none);
      d.Configure(ctx, {tf::ProviderData(42)}, wrong);
    }
    EXPECT_TRUE(none.diagnostics.empty());
    ASSERT_EQ(wrong.diagnostics.size(), 1u);
    EXPECT_EQ(wrong.diagnostics[0].summary, summary);
    if (!detail.empty()) {
      EXPECT_EQ(wrong.diagnostics[0].detail, detail);
    }
  }
}

struct FailureCase {
  Op op;
  std::function<void(FakeDoer&)> script;
  const char* summary;
  std::string detail;  // for decoding errors: the start of the detail
};

// For each case: scripts the replies, runs the case's operation and expects
// exactly one diagnostic with the summary and detail given, and no state
// written. Decoding errors end with the decoder's own text, so a detail that
// starts "Failed to unmarshal" is a prefix; the rest are exact. `also` adds
// checks on the diagnostic.
inline void ExpectFailures(FakeDoer& doer, const std::vector<FailureCase>& cases,
                           const std::map<Op, std::function<Outcome()>>& run,
                           const std::function<void(const tf::Diagnostic&)>& also = nullptr) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.detail);
    c.script(doer);
    auto op = run.find(c.op);
    ASSERT_NE(op, run.end()) << "no runner for the operation";
    const Outcome out = op->second();
    const tf::Diagnostics& diags = out.diagnostics;
    ASSERT_EQ(diags.size(), 1u) << Summaries(diags);
    if (also) also(diags[0]);
    EXPECT_EQ(diags[0].summary, c.summary);
    if (c.detail.rfind("Failed to unmarshal", 0) == 0) {
      EXPECT_EQ(diags[0].detail.rfind(c.detail, 0), 0u) << diags[0].detail;
      EXPECT_GT(diags[0].detail.size(), c.detail.size());
    } else {
      EXPECT_EQ(diags[0].detail, c.detail);
    }
    EXPECT_FALSE(out.state_written);
  }
}

}  // namespace kestrelon::test_support
