// The managed resource "kestrelon_authority": a certificate authority of the
// platform. Authorities cannot change in place; every setting forces a new
// one.
#pragma once

#include <memory>

#include "provider/calls/lifecycle.h"
#include "tf/resource.h"

namespace kestrelon::provider::authority {

class Resource : public tf::Resource, public tf::ResourceWithImportState {
 public:
  void Metadata(const tf::Context& ctx, const tf::MetadataRequest& req, tf::MetadataResponse& resp) override;
  void Schema(const tf::Context& ctx, const tf::SchemaRequest& req, tf::SchemaResponse& resp) override;
  void Configure(const tf::Context& ctx, const tf::ConfigureRequest& req, tf::ConfigureResponse& resp) override;
  void Create(const tf::Context& ctx, const tf::CreateRequest& req, tf::CreateResponse& resp) override;
  void Read(const tf::Context& ctx, const tf::ReadRequest& req, tf::ReadResponse& resp) override;
  void Update(const tf::Context& ctx, const tf::UpdateRequest& req, tf::UpdateResponse& resp) override;
  void Delete(const tf::Context& ctx, const tf::DeleteRequest& req, tf::DeleteResponse& resp) override;
  void ImportState(const tf::Context& ctx, const tf::ImportStateRequest& req, tf::ImportStateResponse& resp) override;

 private:
  calls::ClientPtr client_;  // set by Configure
};

std::unique_ptr<tf::Resource> NewResource();

}  // namespace kestrelon::provider::authority
