// The managed resource "kestrelon_collection_instance": one instance with
// free-form JSON data in a collection. The data changes in place; a new ID
// or collection slug makes a new instance.
#pragma once

#include <memory>

#include "provider/calls/lifecycle.h"
#include "tf/resource.h"

namespace kestrelon::provider::collection_instance {

class Resource : public tf::Resource, public tf::ResourceWithImportState, public tf::ResourceWithValidateConfig {
 public:
  // Create's check of the data at plan time, once it is known.
  void ValidateConfig(const tf::Context& ctx, const tf::ValidateConfigRequest& req,
                      tf::ValidateConfigResponse& resp) override;
  void Metadata(const tf::Context& ctx, const tf::MetadataRequest& req, tf::MetadataResponse& resp) override;
  void Schema(const tf::Context& ctx, const tf::SchemaRequest& req, tf::SchemaResponse& resp) override;
  void Configure(const tf::Context& ctx, const tf::ConfigureRequest& req, tf::ConfigureResponse& resp) override;
  void Create(const tf::Context& ctx, const tf::CreateRequest& req, tf::CreateResponse& resp) override;
  void Read(const tf::Context& ctx, const tf::ReadRequest& req, tf::ReadResponse& resp) override;
  void Update(const tf::Context& ctx, const tf::UpdateRequest& req, tf::UpdateResponse& resp) override;
  void Delete(const tf::Context& ctx, const tf::DeleteRequest& req, tf::DeleteResponse& resp) override;
  void ImportState(const tf::Context& ctx, const tf::ImportStateRequest& req, tf::ImportStateResponse& resp) override;

 private:
  void Put(const tf::Context& ctx, const tf::Plan& planned, bool creating, tf::State& out, tf::Diagnostics& diags);

  calls::ClientPtr client_;  // set by Configure
};

std::unique_ptr<tf::Resource> NewResource();

}  // namespace kestrelon::provider::collection_instance
