// The interfaces a managed resource implements. The framework creates a
// fresh instance for every RPC and calls Configure on it first.
#pragma once

#include <any>
#include <functional>
#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

#include "tf/data.h"
#include "tf/diagnostics.h"
#include "tf/schema.h"

namespace tf {

// Provider data: whatever the provider's Configure handed out (empty when
// the provider is not configured, as in the validate walk).
using ProviderData = std::any;
// The name of the type held, for "%T"-style messages (e.g. "*v20231101.Client"
// when the holder registered one, else the demangled C++ name).
// Empty data gives "<nil>", as Go's %T does.
std::string ProviderDataTypeName(const ProviderData& data);
// Registers the name ProviderDataTypeName reports for a held type, e.g.
// RegisterProviderDataTypeName(typeid(std::shared_ptr<Client>), "*v20231101.Client").
void RegisterProviderDataTypeName(const std::type_info& type, std::string name);

struct MetadataRequest {
  std::string provider_type_name;
};
struct MetadataResponse {
  std::string type_name;
};
struct SchemaRequest {};
struct SchemaResponse {
  Schema schema;
  Diagnostics diagnostics;
};
struct ConfigureRequest {
  ProviderData provider_data;
};
struct ConfigureResponse {
  Diagnostics diagnostics;
};

struct CreateRequest {
  Config config;
  Plan plan;
};
struct CreateResponse {
  State state;
  Diagnostics diagnostics;
};
struct ReadRequest {
  State state;
};
struct ReadResponse {
  State state;
  Diagnostics diagnostics;
};
struct UpdateRequest {
  Config config;
  Plan plan;
  State state;
};
struct UpdateResponse {
  State state;  // left unset: the planned values are recorded
  Diagnostics diagnostics;
};
struct DeleteRequest {
  State state;
};
struct DeleteResponse {
  State state;
  Diagnostics diagnostics;
};
struct ImportStateRequest {
  std::string id;
};
struct ImportStateResponse {
  State state;
  Diagnostics diagnostics;
};

class Resource {
 public:
  virtual ~Resource() = default;
  virtual void Metadata(const Context& ctx, const MetadataRequest& req, MetadataResponse& resp) = 0;
  virtual void Schema(const Context& ctx, const SchemaRequest& req, SchemaResponse& resp) = 0;
  virtual void Configure(const Context& ctx, const ConfigureRequest& req, ConfigureResponse& resp) {
    (void)ctx, (void)req, (void)resp;
  }
  virtual void Create(const Context& ctx, const CreateRequest& req, CreateResponse& resp) = 0;
  virtual void Read(const Context& ctx, const ReadRequest& req, ReadResponse& resp) = 0;
  virtual void Update(const Context& ctx, const UpdateRequest& req, UpdateResponse& resp) = 0;
  virtual void Delete(const Context& ctx, const DeleteRequest& req, DeleteResponse& resp) = 0;
};

// Resources that can be imported also implement this.
class ResourceWithImportState {
 public:
  virtual ~ResourceWithImportState() = default;
  virtual void ImportState(const Context& ctx, const ImportStateRequest& req, ImportStateResponse& resp) = 0;
};

struct ModifyPlanRequest {
  Config config;
  State state;  // prior state; null on create
  Plan plan;    // null on destroy
};
struct ModifyPlanResponse {
  Plan plan;  // prefilled with the plan after the schema's modifiers
  std::vector<Path> requires_replace;
  Diagnostics diagnostics;
};

// Resources that adjust the whole plan also implement this; it runs after
// the schema's plan modifiers, on destroy plans too.
class ResourceWithModifyPlan {
 public:
  virtual ~ResourceWithModifyPlan() = default;
  virtual void ModifyPlan(const Context& ctx, const ModifyPlanRequest& req, ModifyPlanResponse& resp) = 0;
};

struct ValidateConfigRequest {
  Config config;
};
struct ValidateConfigResponse {
  Diagnostics diagnostics;
};

// Resources with checks across attributes implement this; it runs before
// the schema's own required/read-only checks.
class ResourceWithValidateConfig {
 public:
  virtual ~ResourceWithValidateConfig() = default;
  virtual void ValidateConfig(const Context& ctx, const ValidateConfigRequest& req, ValidateConfigResponse& resp) = 0;
};

// Copies the import ID unchanged into the attribute at `path`.
void ImportStatePassthroughID(const Context& ctx, const Path& path, const ImportStateRequest& req,
                              ImportStateResponse& resp);

using ResourceFactory = std::function<std::unique_ptr<Resource>()>;

}  // namespace tf
