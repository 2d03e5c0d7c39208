// The managed resource "kestrelon_workload": a service on the devices of one
// device collection that needs a certificate. One PUT both creates and
// replaces a workload; a new type, slug or device collection makes a new one.
#pragma once

#include <functional>
#include <memory>
#include <string_view>

#include "base/result.h"
#include "provider/attributes/table.h"
#include "provider/calls/lifecycle.h"
#include "provider/descriptions/describe.h"
#include "tf/resource.h"

namespace kestrelon::provider::workload {

class Resource : public tf::Resource, public tf::ResourceWithValidateConfig, public tf::ResourceWithModifyPlan {
 public:
  void Metadata(const tf::Context& ctx, const tf::MetadataRequest& req, tf::MetadataResponse& resp) override;
  void Schema(const tf::Context& ctx, const tf::SchemaRequest& req, tf::SchemaResponse& resp) override;
  void Configure(const tf::Context& ctx, const tf::ConfigureRequest& req, tf::ConfigureResponse& resp) override;
  void ValidateConfig(const tf::Context& ctx, const tf::ValidateConfigRequest& req,
                      tf::ValidateConfigResponse& resp) override;
  // A plan whose only differences from the prior state are computed values
  // the configuration leaves out is no change at all (see resource.cc).
  void ModifyPlan(const tf::Context& ctx, const tf::ModifyPlanRequest& req, tf::ModifyPlanResponse& resp) override;
  void Create(const tf::Context& ctx, const tf::CreateRequest& req, tf::CreateResponse& resp) override;
  void Read(const tf::Context& ctx, const tf::ReadRequest& req, tf::ReadResponse& resp) override;
  void Update(const tf::Context& ctx, const tf::UpdateRequest& req, tf::UpdateResponse& resp) override;
  void Delete(const tf::Context& ctx, const tf::DeleteRequest& req, tf::DeleteResponse& resp) override;

 private:
  // Create and Update: the same PUT, told apart by their texts.
  struct PutTexts;
  void Put(const tf::Context& ctx, const tf::Plan& plan, const PutTexts& texts, tf::State& state,
           tf::Diagnostics& diags);

  calls::ClientPtr client_;  // set by Configure
};

std::unique_ptr<tf::Resource> NewResource();

// The schema with descriptions from `describe` (Schema passes
// descriptions::Describe). A failed "x509Fields" lookup is reported and the
// schema still built; a failed "workload" lookup leaves its texts empty; the
// others stop it.
using DescribeFn = attributes::DescribeFn;
void BuildSchema(const DescribeFn& describe, tf::SchemaResponse& resp);

}  // namespace kestrelon::provider::workload
