// The interface a data source implements.
#pragma once

#include <functional>
#include <memory>

#include "tf/resource.h"

namespace tf {

struct ReadDataSourceRequest {
  Config config;
};
struct ReadDataSourceResponse {
  State state;  // prefilled with the config
  Diagnostics diagnostics;
};

class DataSource {
 public:
  // Factories hand out std::unique_ptr<DataSource>, so implementations are destroyed through this
  // base and the destructor must be virtual.
  virtual ~DataSource() = default;
  virtual void Metadata(const Context& ctx, const MetadataRequest& req, MetadataResponse& resp) = 0;
  virtual void Schema(const Context& ctx, const SchemaRequest& req, SchemaResponse& resp) = 0;
  // Does nothing by default, so a data source without setup can leave it out; the other methods
  // must be implemented.
  virtual void Configure(const Context& ctx, const ConfigureRequest& req, ConfigureResponse& resp) {
    (void)ctx, (void)req, (void)resp;
  }
  virtual void Read(const Context& ctx, const ReadDataSourceRequest& req, ReadDataSourceResponse& resp) = 0;
};

// Data sources with checks across attributes implement this.
class DataSourceWithValidateConfig {
 public:
  // This interface does not derive from DataSource: an implementation inherits from both, and
  // getting here from a DataSource pointer takes a dynamic_cast.
  virtual ~DataSourceWithValidateConfig() = default;
  virtual void ValidateConfig(const Context& ctx, const ValidateConfigRequest& req, ValidateConfigResponse& resp) = 0;
};

using DataSourceFactory = std::function<std::unique_ptr<DataSource>()>;

}  // namespace tf
