// The managed resource "kestrelon_provisioner": a provisioner of one of
// eight types attached to an authority. Provisioners never change in place:
// every configurable attribute forces a new one.
#pragma once

#include <memory>

#include "provider/calls/lifecycle.h"
#include "tf/resource.h"

namespace kestrelon::provider::provisioner {

class Resource : public tf::Resource, public tf::ResourceWithImportState, public tf::ResourceWithValidateConfig {
 public:
  void Metadata(const tf::Context& ctx, const tf::MetadataRequest& req, tf::MetadataResponse& resp) override;
  void Schema(const tf::Context& ctx, const tf::SchemaRequest& req, tf::SchemaResponse& resp) override;
  void Configure(const tf::Context& ctx, const tf::ConfigureRequest& req, tf::ConfigureResponse& resp) override;
  // Create's checks at plan time, on the known values of the configuration;
  // "oidc.client_secret" and its write-only twin are never set together.
  void ValidateConfig(const tf::Context& ctx, const tf::ValidateConfigRequest& req,
                      tf::ValidateConfigResponse& resp) override;
  void Create(const tf::Context& ctx, const tf::CreateRequest& req, tf::CreateResponse& resp) override;
  void Read(const tf::Context& ctx, const tf::ReadRequest& req, tf::ReadResponse& resp) override;
  void Update(const tf::Context& ctx, const tf::UpdateRequest& req, tf::UpdateResponse& resp) override;
  void Delete(const tf::Context& ctx, const tf::DeleteRequest& req, tf::DeleteResponse& resp) override;
  void ImportState(const tf::Context& ctx, const tf::ImportStateRequest& req, tf::ImportStateResponse& resp) override;

 private:
  calls::ClientPtr client_;  // set by Configure
};

std::unique_ptr<tf::Resource> NewResource();

}  // namespace kestrelon::provider::provisioner
