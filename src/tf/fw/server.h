// The framework's semantics of each tfplugin6 RPC, free of protobuf: the
// proto6 layer copies message fields into these structs and back.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/context.h"
#include "tf/data_source.h"
#include "tf/diagnostics.h"
#include "tf/function.h"
#include "tf/provider.h"
#include "tf/resource.h"
#include "tf/schema.h"

namespace tf::fw {

// A DynamicValue as Terraform sends it: msgpack, or JSON (when msgpack is empty).
struct DynamicValue {
  std::string msgpack;
  std::string json;
  bool empty() const { return msgpack.empty() && json.empty(); }
};

struct RawState {
  std::string json;
  std::map<std::string, std::string> flatmap;
};

// What Terraform says it accepts (absent in older versions: all false).
struct ClientCapabilities {
  bool deferral_allowed = false;
  bool write_only_attributes_allowed = false;
};

struct ServerCapabilities {
  bool plan_destroy = true;
  bool get_provider_schema_optional = true;
  bool move_resource_state = false;
};

struct GetProviderSchemaResponse {
  Schema provider;
  std::map<std::string, Schema> resources;              // by type name
  std::map<std::string, Schema> data_sources;           // by type name
  std::map<std::string, FunctionDefinition> functions;  // by name
  ServerCapabilities capabilities;
  Diagnostics diagnostics;
};

struct GetMetadataResponse {
  std::vector<std::string> resources;
  std::vector<std::string> data_sources;
  std::vector<std::string> functions;
  ServerCapabilities capabilities;
  Diagnostics diagnostics;
};

struct ConfigureProviderResponse {
  Diagnostics diagnostics;
};

struct UpgradeResourceStateResponse {
  DynamicValue upgraded_state;  // msgpack
  Diagnostics diagnostics;
};

struct ReadResourceResponse {
  DynamicValue new_state;
  std::string private_data;
  Diagnostics diagnostics;
};

struct PlanResourceChangeResponse {
  DynamicValue planned_state;
  std::vector<Path> requires_replace;  // sorted by path text, without duplicates
  std::string planned_private;
  Diagnostics diagnostics;
};

struct ApplyResourceChangeResponse {
  DynamicValue new_state;
  std::string private_data;
  Diagnostics diagnostics;
};

struct ImportedResource {
  std::string type_name;
  DynamicValue state;
  std::string private_data;
};
struct ImportResourceStateResponse {
  std::vector<ImportedResource> imported;
  Diagnostics diagnostics;
};

struct ReadDataSourceResponse {
  DynamicValue state;
  Diagnostics diagnostics;
};

struct GetFunctionsResponse {
  std::map<std::string, FunctionDefinition> functions;  // by name
  Diagnostics diagnostics;
};

// A call answers with a result or an error, never both.
struct CallFunctionResponse {
  DynamicValue result;
  std::optional<FunctionError> error;
};

// One Server per process. Thread-safe: Terraform sends RPCs concurrently.
class Server {
 public:
  Server(ProviderFactory factory, std::string provider_address);
  ~Server();

  // A context for one RPC: cancelled by StopProvider.
  base::Context NewRPCContext() const;

  GetProviderSchemaResponse GetProviderSchema(const base::Context& ctx);
  GetMetadataResponse GetMetadata(const base::Context& ctx);
  Diagnostics ValidateProviderConfig(const base::Context& ctx, const DynamicValue& config);
  ConfigureProviderResponse ConfigureProvider(const base::Context& ctx, const std::string& terraform_version,
                                              const DynamicValue& config);
  Diagnostics ValidateResourceConfig(const base::Context& ctx, const std::string& type_name, const DynamicValue& config,
                                     const ClientCapabilities& client = {});
  Diagnostics ValidateDataResourceConfig(const base::Context& ctx, const std::string& type_name,
                                         const DynamicValue& config);
  UpgradeResourceStateResponse UpgradeResourceState(const base::Context& ctx, const std::string& type_name,
                                                    int64_t version, const RawState& raw_state);
  ReadResourceResponse ReadResource(const base::Context& ctx, const std::string& type_name,
                                    const DynamicValue& current_state, const std::string& private_data);
  PlanResourceChangeResponse PlanResourceChange(const base::Context& ctx, const std::string& type_name,
                                                const DynamicValue& prior_state, const DynamicValue& proposed_new_state,
                                                const DynamicValue& config, const std::string& prior_private);
  ApplyResourceChangeResponse ApplyResourceChange(const base::Context& ctx, const std::string& type_name,
                                                  const DynamicValue& prior_state, const DynamicValue& planned_state,
                                                  const DynamicValue& config, const std::string& planned_private);
  ImportResourceStateResponse ImportResourceState(const base::Context& ctx, const std::string& type_name,
                                                  const std::string& id);
  ReadDataSourceResponse ReadDataSource(const base::Context& ctx, const std::string& type_name,
                                        const DynamicValue& config);
  GetFunctionsResponse GetFunctions(const base::Context& ctx);
  CallFunctionResponse CallFunction(const base::Context& ctx, const std::string& name,
                                    const std::vector<DynamicValue>& arguments);
  // Cancels every operation in flight and every later one.
  void StopProvider();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tf::fw
