/*
 * Describes the provider to Terraform, either with full schemas or with names alone.
 * GetProviderSchema works in stages: load errors, provider schema, resources, data sources,
 * functions, then a check that the accepted schemas can be converted for the wire; a stage that
 * leaves errors ends the call. GetMetadata only lists names. Both read the registries of the
 * shared Impl under its mutex.
 */
#include "tf/fw/registry.h"

namespace tf::fw {

GetProviderSchemaResponse Server::GetProviderSchema(const base::Context& ctx) {
  return impl_->Run<GetProviderSchemaResponse>("GetProviderSchema", nullptr, "", [&](GetProviderSchemaResponse& r) {
    auto& d = r.diagnostics;
    auto ps = impl_->ProviderSchema(ctx);
    {
      std::lock_guard<std::mutex> lock(impl_->mu);
      d.Append(impl_->load_diags);
    }
    if (d.HasError()) return;
    // Each kind is checked in turn; the first kind with errors ends the answer.
    Diagnostics pd = ps->diagnostics;
    ValidateAttributes(ps->schema.attributes, Path(), SchemaKind::kProvider, pd);
    d.Append(pd);
    if (d.HasError()) return;
    r.provider = ps->schema;

    // Only the names are copied under the lock; the schema lookups that follow run without holding
    // it.
    std::vector<std::string> rnames, dnames;
    {
      std::lock_guard<std::mutex> lock(impl_->mu);
      for (const auto& [n, _] : impl_->resources) rnames.push_back(n);
      for (const auto& [n, _] : impl_->data_sources) dnames.push_back(n);
    }
    for (const auto& n : rnames) {
      // Diagnostics of its own for each type: HasError then speaks for this schema alone, and one
      // bad resource does not keep the others from being checked.
      Diagnostics sd;
      auto s = impl_->ResourceSchema(ctx, n, nullptr, sd);
      if (!s) continue;
      sd.Append(s->diagnostics);
      ValidateAttributes(s->schema.attributes, Path(), SchemaKind::kResource, sd);
      d.Append(sd);
      if (!sd.HasError()) r.resources[n] = s->schema;
    }
    if (d.HasError()) return;
    for (const auto& n : dnames) {
      Diagnostics sd;
      auto s = impl_->DataSourceSchema(ctx, n, nullptr, sd);
      if (!s) continue;
      sd.Append(s->diagnostics);
      ValidateAttributes(s->schema.attributes, Path(), SchemaKind::kDataSource, sd);
      d.Append(sd);
      if (!sd.HasError()) r.data_sources[n] = s->schema;
    }
    if (d.HasError()) return;
    std::vector<std::string> fnames;
    {
      std::lock_guard<std::mutex> lock(impl_->mu);
      for (const auto& [n, _] : impl_->functions) fnames.push_back(n);
    }
    for (const auto& n : fnames) {
      auto def = impl_->FunctionDefinitionOf(ctx, n, nullptr, d);
      if (!def) continue;
      d.Append(def->diagnostics);
      if (!def->diagnostics.HasError()) r.functions[n] = def->definition;
    }
    if (d.HasError()) return;

    // An attribute without any of the three flags cannot be sent at all.
    auto conversion_error = [&](const char* what, const std::string& name, const Schema& s) {
      std::string where;
      if (!FindFlagless(s.attributes, "", &where)) return false;
      std::string subject = name.empty() ? std::string("The provider schema")
                                         : std::string("The schema for the ") + what + " \"" + name + "\"";
      GetProviderSchemaResponse fail;
      fail.diagnostics.AddError(std::string("Error converting ") + what + " schema",
                                subject +
                                    " couldn't be converted into a usable type. This is always a problem with the "
                                    "provider. Please report the following to the provider developer:\n\n" +
                                    where + ": must have Required, Optional, or Computed set");
      r = std::move(fail);
      return true;
    };
    if (conversion_error("provider", "", r.provider)) return;
    // A true result must leave the loop at once: r has been replaced, so the map being iterated
    // and the references n and s are no longer valid.
    for (const auto& [n, s] : r.resources)
      if (conversion_error("resource", n, s)) return;
    for (const auto& [n, s] : r.data_sources)
      if (conversion_error("data source", n, s)) return;
  });
}

GetMetadataResponse Server::GetMetadata(const base::Context& ctx) {
  return impl_->Run<GetMetadataResponse>("GetMetadata", nullptr, "", [&](GetMetadataResponse& r) {
    // The result is dropped; the call is made for its effect, before the load diagnostics and
    // registries are read. It stays outside the lock taken next.
    impl_->GetProvider(ctx);
    std::lock_guard<std::mutex> lock(impl_->mu);
    r.diagnostics.Append(impl_->load_diags);
    if (r.diagnostics.HasError()) return;
    for (const auto& [n, _] : impl_->resources) r.resources.push_back(n);
    for (const auto& [n, _] : impl_->data_sources) r.data_sources.push_back(n);
    for (const auto& [n, _] : impl_->functions) r.functions.push_back(n);
  });
}

}  // namespace tf::fw
