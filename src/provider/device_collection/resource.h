// The managed resource "kestrelon_device_collection": a group of machines of
// one device type and the rules by which the platform admits them. One PUT
// both creates and replaces a collection, so Create and Update are the same;
// the slug and the device type cannot change in place.
#pragma once

#include <memory>

#include "provider/calls/lifecycle.h"
#include "tf/resource.h"

namespace kestrelon::provider::device_collection {

class Resource : public tf::Resource, public tf::ResourceWithValidateConfig {
 public:
  void Metadata(const tf::Context& ctx, const tf::MetadataRequest& req, tf::MetadataResponse& resp) override;
  void Schema(const tf::Context& ctx, const tf::SchemaRequest& req, tf::SchemaResponse& resp) override;
  void Configure(const tf::Context& ctx, const tf::ConfigureRequest& req, tf::ConfigureResponse& resp) override;
  void ValidateConfig(const tf::Context& ctx, const tf::ValidateConfigRequest& req,
                      tf::ValidateConfigResponse& resp) override;
  void Create(const tf::Context& ctx, const tf::CreateRequest& req, tf::CreateResponse& resp) override;
  void Read(const tf::Context& ctx, const tf::ReadRequest& req, tf::ReadResponse& resp) override;
  void Update(const tf::Context& ctx, const tf::UpdateRequest& req, tf::UpdateResponse& resp) override;
  void Delete(const tf::Context& ctx, const tf::DeleteRequest& req, tf::DeleteResponse& resp) override;

 private:
  // Create and Update: PUT the planned collection and record the reply.
  void Put(const tf::Context& ctx, const tf::Plan& plan, tf::State& state, tf::Diagnostics& diags);

  calls::ClientPtr client_;  // set by Configure
};

std::unique_ptr<tf::Resource> NewResource();

}  // namespace kestrelon::provider::device_collection
