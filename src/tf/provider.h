// The interface the provider implements.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tf/data_source.h"
#include "tf/function.h"
#include "tf/resource.h"

namespace tf {

struct ProviderMetadataResponse {
  std::string type_name;
  std::string version;
};
struct ProviderConfigureRequest {
  std::string terraform_version;
  Config config;
  // Lives as long as the provider: cancelled when Terraform stops it. Work
  // that must outlive the Configure call (a token renewal) waits on this.
  Context lifetime = Context::Background();
};
struct ProviderConfigureResponse {
  Diagnostics diagnostics;
  ProviderData data_source_data;
  ProviderData resource_data;
};

class Provider {
 public:
  virtual ~Provider() = default;
  virtual void Metadata(const Context& ctx, ProviderMetadataResponse& resp) = 0;
  virtual void Schema(const Context& ctx, const SchemaRequest& req, SchemaResponse& resp) = 0;
  virtual void Configure(const Context& ctx, const ProviderConfigureRequest& req, ProviderConfigureResponse& resp) = 0;
  virtual std::vector<ResourceFactory> Resources() = 0;
  virtual std::vector<DataSourceFactory> DataSources() = 0;
  virtual std::vector<FunctionFactory> Functions() { return {}; }
};

using ProviderFactory = std::function<std::unique_ptr<Provider>()>;

}  // namespace tf
