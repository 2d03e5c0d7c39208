// The data source "kestrelon_provisioner_webhook": one existing webhook of a
// provisioner, by id or else by name. It shows no credentials or secret.
#pragma once

#include <memory>

#include "provider/calls/lifecycle.h"
#include "tf/data_source.h"

namespace kestrelon::provider::webhook {

class DataSource : public tf::DataSource {
 public:
  void Metadata(const tf::Context& ctx, const tf::MetadataRequest& req, tf::MetadataResponse& resp) override;
  void Schema(const tf::Context& ctx, const tf::SchemaRequest& req, tf::SchemaResponse& resp) override;
  void Configure(const tf::Context& ctx, const tf::ConfigureRequest& req, tf::ConfigureResponse& resp) override;
  void Read(const tf::Context& ctx, const tf::ReadDataSourceRequest& req, tf::ReadDataSourceResponse& resp) override;

 private:
  calls::ClientPtr client_;  // set by Configure
};

std::unique_ptr<tf::DataSource> NewDataSource();

}  // namespace kestrelon::provider::webhook
