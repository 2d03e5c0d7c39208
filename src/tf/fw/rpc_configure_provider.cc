#include "tf/fw/registry.h"

namespace tf::fw {

ConfigureProviderResponse Server::ConfigureProvider(const base::Context& ctx, const std::string& terraform_version,
                                                    const DynamicValue& config) {
  return impl_->Run<ConfigureProviderResponse>("ConfigureProvider", nullptr, "", [&](ConfigureProviderResponse& r) {
    auto ps = impl_->ProviderSchema(ctx);
    Provider* p = impl_->GetProvider(ctx);
    if (ps->diagnostics.HasError() || !p) return r.diagnostics.Append(ps->diagnostics);
    Value cfg;
    if (!DecodeValue(config, ps->type, "Configuration", &cfg, r.diagnostics)) return;
    // The provider's lifetime ends with StopProvider; a child, so that the
    // provider cannot cancel other RPCs through it.
    ProviderConfigureRequest req{terraform_version, Config(&ps->schema, cfg), impl_->Root().WithCancel()};
    ProviderConfigureResponse resp;
    p->Configure(ctx, req, resp);
    r.diagnostics.Append(resp.diagnostics);
    // Stored even when Configure failed, each kind on its own.
    std::lock_guard<std::mutex> lock(impl_->mu);
    impl_->resource_data = std::move(resp.resource_data);
    impl_->data_source_data = std::move(resp.data_source_data);
  });
}

}  // namespace tf::fw
