/*
 * Validates configurations for the provider, resources and data sources. Each call obtains the
 * schema, decodes the configuration against its type, and collects findings in the diagnostics
 * that form the whole answer. Resources and data sources may add checks of their own through an
 * optional interface, which run before the checks based on the schema.
 */
#include "tf/fw/plan.h"
#include "tf/fw/registry.h"

namespace tf::fw {

Diagnostics Server::ValidateProviderConfig(const base::Context& ctx, const DynamicValue& config) {
  return impl_->Run<Diagnostics>("ValidateProviderConfig", nullptr, "", [&](Diagnostics& d) {
    auto ps = impl_->ProviderSchema(ctx);
    // A schema with errors cannot be relied on for decoding, so its own diagnostics are the
    // answer.
    if (ps->diagnostics.HasError()) return d.Append(ps->diagnostics);
    Value cfg;
    if (!DecodeValue(config, ps->type, "Configuration", &cfg, d)) return;
    ValidateConfigAgainstSchema(ps->schema, cfg, &d);
  });
}

Diagnostics Server::ValidateResourceConfig(const base::Context& ctx, const std::string& type_name,
                                           const DynamicValue& config, const ClientCapabilities& client) {
  return impl_->Run<Diagnostics>("ValidateResourceConfig", "tf_resource_type", type_name, [&](Diagnostics& d) {
    Impl::ResourceCall call;
    if (!impl_->NewResource(ctx, type_name, true, &call, d)) return;
    Value cfg;
    if (!DecodeValue(config, call.schema->type, "Configuration", &cfg, d)) return;
    // The cast is null for a resource without its own validation, which is no error. Errors found
    // here do not stop the schema checks, so the user sees both sets at once.
    if (auto* v = dynamic_cast<ResourceWithValidateConfig*>(call.resource.get())) {
      ValidateConfigResponse resp;
      v->ValidateConfig(ctx, ValidateConfigRequest{Config(&call.schema->schema, cfg)}, resp);
      d.Append(resp.diagnostics);
    }
    ValidateConfigAgainstSchema(call.schema->schema, cfg, &d);
    // Needs the client's capability flag, which defaults to false when the caller passes no
    // capabilities.
    ValidateWriteOnlyConfig(call.schema->schema, cfg, client.write_only_attributes_allowed, &d);
  });
}

Diagnostics Server::ValidateDataResourceConfig(const base::Context& ctx, const std::string& type_name,
                                               const DynamicValue& config) {
  return impl_->Run<Diagnostics>("ValidateDataResourceConfig", "tf_data_source_type", type_name, [&](Diagnostics& d) {
    Impl::DataSourceCall call;
    if (!impl_->NewDataSource(ctx, type_name, &call, d)) return;
    Value cfg;
    if (!DecodeValue(config, call.schema->type, "Configuration", &cfg, d)) return;
    if (auto* v = dynamic_cast<DataSourceWithValidateConfig*>(call.data_source.get())) {
      ValidateConfigResponse resp;
      v->ValidateConfig(ctx, ValidateConfigRequest{Config(&call.schema->schema, cfg)}, resp);
      d.Append(resp.diagnostics);
    }
    ValidateConfigAgainstSchema(call.schema->schema, cfg, &d);
  });
}

}  // namespace tf::fw
