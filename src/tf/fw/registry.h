// The server's registry: the provider, its resources and data sources by
// type name, their cached schemas and the provider data Configure stored.
#pragma once

#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "tf/fw/rpc_support.h"
#include "tf/fw/server.h"
#include "tf/log.h"

namespace tf::fw {

// Holds the state behind Server and the steps its RPC handlers share: finding a type by name,
// building its schema once, and making a configured instance for a call. The first lookup indexes
// the provider's factories by the names their Metadata reports, and later lookups use those maps.
// Schemas and function definitions are built on first request and handed out as shared pointers to
// const, so a handler can go on using one after the lock is released. Handlers run inside Run,
// which turns exceptions into diagnostics. Resources and data sources receive the provider data
// that a ConfigureProvider call stored before them.
struct CachedSchema {
  Schema schema;
  Type type;
  Diagnostics diagnostics;  // what the Schema method reported
};

// Filled by FunctionDefinitionOf and not changed after it is cached. The diagnostics are stored
// with the definition, so every lookup of a faulty function reports the same faults without
// running Definition again.
struct CachedDefinition {
  FunctionDefinition definition;
  Diagnostics diagnostics;  // what the Definition method reported, and the definition's own faults
};

// Two mutexes split the state: root_mu guards only root, and mu guards the index, the caches and
// the stored provider data. Methods that lock mu themselves must not be called with it held,
// because std::mutex is not recursive.
struct Server::Impl {
  ProviderFactory factory;
  std::string address;
  // Cancelled by StopProvider and then replaced, so that a process that
  // serves several Terraform runs (debug mode) is not stopped for good.
  std::mutex root_mu;
  base::Context root = base::Context::Background();
  // Returns a copy taken under the lock, so a caller keeps the context it started with even if
  // root is replaced afterwards.
  base::Context Root() {
    std::lock_guard<std::mutex> lock(root_mu);
    return root;
  }

  // Held while the provider is created and indexed and while Schema or Definition runs, so two
  // RPCs asking for the same type at once do not build it twice. Provider code called at those
  // points must not come back into a method that takes mu, or it would deadlock.
  std::mutex mu;
  bool loaded = false;
  std::unique_ptr<Provider> provider;
  std::string provider_type_name;
  // Also receives a null provider and anything thrown during indexing. Lookups by name do not
  // consult it, so types that were indexed correctly stay usable when another one was faulty.
  Diagnostics load_diags;  // type-name problems found while indexing
  // Maps to factories, not instances: the instance made during indexing is only asked for its name
  // and then dropped, and each RPC gets a new one.
  std::map<std::string, ResourceFactory> resources;
  std::map<std::string, DataSourceFactory> data_sources;
  std::map<std::string, FunctionFactory> functions;
  std::map<std::string, std::shared_ptr<const CachedDefinition>> function_definitions;
  std::map<std::string, std::shared_ptr<const CachedSchema>> resource_schemas;
  std::map<std::string, std::shared_ptr<const CachedSchema>> data_source_schemas;
  std::shared_ptr<const CachedSchema> provider_schema;
  // Replaced by each ConfigureProvider call and copied into the request of every resource
  // configured afterwards. Both sides take mu.
  ProviderData resource_data;
  ProviderData data_source_data;

  // Creates the provider once and indexes its resources and data sources by
  // the type names their Metadata reports. Caller holds mu.
  void LoadLocked(const Context& ctx) {
    if (loaded) return;
    // Set before Index runs, so a load that fails or throws is not tried again. What was indexed
    // up to that point stays, and the error stays in load_diags.
    loaded = true;
    try {
      Index(ctx);
    } catch (const std::exception& e) {
      load_diags.AddError("Provider Initialization Error",
                          std::string("The provider failed while listing its resources and data sources. This is "
                                      "always an issue with the provider and should be reported to the provider "
                                      "developers.\n\nError: ") +
                              e.what());
    } catch (...) {
      load_diags.AddError("Provider Initialization Error",
                          "The provider failed while listing its resources and data sources. This is always an "
                          "issue with the provider and should be reported to the provider developers.");
    }
  }

  void Index(const Context& ctx) {
    // An empty std::function would throw when called, so a missing factory is treated like one
    // that returns null.
    provider = factory ? factory() : nullptr;
    if (!provider) {
      load_diags.AddError("Provider Not Created", "The provider factory returned no provider.");
      return;
    }
    ProviderMetadataResponse pm;
    provider->Metadata(ctx, pm);
    // Must be known before the loops below, because each resource and data source receives it in
    // its MetadataRequest and may build its own type name from it.
    provider_type_name = pm.type_name;
    for (auto& f : provider->Resources()) {
      auto r = f ? f() : nullptr;
      // An empty factory or a null instance is passed over without a diagnostic; the type is then
      // simply not found by name.
      if (!r) continue;
      MetadataResponse m;
      r->Metadata(ctx, MetadataRequest{provider_type_name}, m);
      if (m.type_name.empty()) {
        load_diags.AddError("Resource Type Name Missing",
                            "The " + DynamicTypeName(*r) +
                                " Resource returned an empty string from the Metadata method. This is always an "
                                "issue with the provider and should be reported to the provider developers.");
        continue;
      }
      // The first factory to report a name keeps it. If the second and third entries both report
      // the same name, the second is indexed, the third is reported and dropped, and the loop goes
      // on with the fourth.
      if (resources.count(m.type_name)) {
        load_diags.AddError("Duplicate Resource Type Defined",
                            "The " + m.type_name +
                                " resource type name was returned for multiple resources. Resource type names must "
                                "be unique. This is always an issue with the provider and should be reported to the "
                                "provider developers.");
        continue;
      }
      resources.emplace(m.type_name, f);
    }
    for (auto& f : provider->DataSources()) {
      auto d = f ? f() : nullptr;
      if (!d) continue;
      MetadataResponse m;
      d->Metadata(ctx, MetadataRequest{provider_type_name}, m);
      if (m.type_name.empty()) {
        load_diags.AddError("Data Source Type Name Missing",
                            "The " + DynamicTypeName(*d) +
                                " DataSource returned an empty string from the Metadata method. This is always an "
                                "issue with the provider and should be reported to the provider developers.");
        continue;
      }
      // Checked only against other data sources, so a resource and a data source may share one
      // type name.
      if (data_sources.count(m.type_name)) {
        load_diags.AddError("Duplicate Data Source Type Defined",
                            "The " + m.type_name +
                                " data source type name was returned for multiple data sources. Data source type "
                                "names must be unique. This is always an issue with the provider and should be "
                                "reported to the provider developers.");
        continue;
      }
      data_sources.emplace(m.type_name, f);
    }
    // Functions are asked for their name without a MetadataRequest, so the provider's type name is
    // not passed to them.
    for (auto& f : provider->Functions()) {
      auto fn = f ? f() : nullptr;
      if (!fn) continue;
      FunctionMetadataResponse m;
      fn->Metadata(ctx, m);
      if (m.name.empty()) {
        load_diags.AddError("Function Name Missing",
                            "The " + DynamicTypeName(*fn) +
                                " Function returned an empty string from the Metadata method. This is always an "
                                "issue with the provider and should be reported to the provider developers.");
        continue;
      }
      if (functions.count(m.name)) {
        load_diags.AddError("Duplicate Function Name Defined",
                            "The " + m.name +
                                " function name was returned for multiple functions. Function names must be "
                                "unique. This is always an issue with the provider and should be reported to the "
                                "provider developers.");
        continue;
      }
      functions.emplace(m.name, f);
    }
  }

  // The returned pointer is still owned by this Impl and is null when the factory gave no
  // provider. The lock covers only the lookup, not what the caller then does with the provider.
  Provider* GetProvider(const Context& ctx) {
    std::lock_guard<std::mutex> lock(mu);
    LoadLocked(ctx);
    return provider.get();
  }

  // Never returns null. Without a provider it caches an empty schema with no diagnostics, so the
  // result alone does not show that the provider is missing; ConfigureProvider checks GetProvider
  // as well.
  std::shared_ptr<const CachedSchema> ProviderSchema(const Context& ctx) {
    std::lock_guard<std::mutex> lock(mu);
    LoadLocked(ctx);
    if (!provider_schema) {
      auto c = std::make_shared<CachedSchema>();
      if (provider) {
        SchemaResponse sr;
        provider->Schema(ctx, SchemaRequest{}, sr);
        c->schema = std::move(sr.schema);
        c->diagnostics = std::move(sr.diagnostics);
      }
      // Derived after the schema has been moved into the cache entry, since the type has to
      // describe the stored schema. Values are decoded and encoded against it.
      c->type = c->schema.ObjectType();
      provider_schema = std::move(c);
    }
    return provider_schema;
  }

  // The schema of a resource type (cached: Schema runs once per type), or
  // nullptr with "Resource Type Not Found".
  std::shared_ptr<const CachedSchema> ResourceSchema(const Context& ctx, const std::string& type,
                                                     ResourceFactory* factory_out, Diagnostics& diags) {
    std::lock_guard<std::mutex> lock(mu);
    LoadLocked(ctx);
    auto f = resources.find(type);
    if (f == resources.end()) {
      diags.AddError("Resource Type Not Found", "No resource type named \"" + type + "\" was found in the provider.");
      return nullptr;
    }
    // Handed out on cached and uncached lookups alike, but left untouched when the type is
    // unknown. A caller that needs only the schema passes nullptr.
    if (factory_out) *factory_out = f->second;
    // The subscript creates an empty slot, which is why the name is checked against the index
    // first: unknown names do not grow the cache. If Schema throws, the slot stays null and the
    // next call tries again.
    auto& slot = resource_schemas[type];
    if (!slot) {
      auto c = std::make_shared<CachedSchema>();
      auto r = f->second();
      SchemaResponse sr;
      if (r) r->Schema(ctx, SchemaRequest{}, sr);
      c->schema = std::move(sr.schema);
      c->diagnostics = std::move(sr.diagnostics);
      c->type = c->schema.ObjectType();
      slot = std::move(c);
    }
    return slot;
  }

  // Works like ResourceSchema, with its own index and cache. The schema comes from a temporary
  // instance that is never configured, so a data source's Schema method cannot depend on provider
  // data.
  std::shared_ptr<const CachedSchema> DataSourceSchema(const Context& ctx, const std::string& type,
                                                       DataSourceFactory* factory_out, Diagnostics& diags) {
    std::lock_guard<std::mutex> lock(mu);
    LoadLocked(ctx);
    auto f = data_sources.find(type);
    if (f == data_sources.end()) {
      diags.AddError("Data Source Type Not Found",
                     "No data source type named \"" + type + "\" was found in the provider.");
      return nullptr;
    }
    if (factory_out) *factory_out = f->second;
    auto& slot = data_source_schemas[type];
    if (!slot) {
      auto c = std::make_shared<CachedSchema>();
      auto d = f->second();
      SchemaResponse sr;
      if (d) d->Schema(ctx, SchemaRequest{}, sr);
      c->schema = std::move(sr.schema);
      c->diagnostics = std::move(sr.diagnostics);
      c->type = c->schema.ObjectType();
      slot = std::move(c);
    }
    return slot;
  }

  // The definition of a function (cached: Definition runs once per
  // function), or nullptr with "Function Not Found".
  std::shared_ptr<const CachedDefinition> FunctionDefinitionOf(const Context& ctx, const std::string& name,
                                                               FunctionFactory* factory_out, Diagnostics& diags) {
    std::lock_guard<std::mutex> lock(mu);
    LoadLocked(ctx);
    auto f = functions.find(name);
    if (f == functions.end()) {
      diags.AddError("Function Not Found", "No function named \"" + name + "\" was found in the provider.");
      return nullptr;
    }
    if (factory_out) *factory_out = f->second;
    auto& slot = function_definitions[name];
    if (!slot) {
      auto c = std::make_shared<CachedDefinition>();
      auto fn = f->second();
      FunctionDefinitionResponse dr;
      if (fn) fn->Definition(ctx, dr);
      c->definition = std::move(dr.definition);
      c->diagnostics = std::move(dr.diagnostics);
      // Runs before the entry is cached, adding the definition's own faults to those Definition
      // reported. Callers therefore need to look at one list only.
      ValidateFunctionDefinition(name, c->definition, c->diagnostics);
      slot = std::move(c);
    }
    return slot;
  }

  // A fresh resource instance for one RPC, configured with the stored
  // provider data when `configure` is set.
  struct ResourceCall {
    // The schema is shared so that it lives as long as the instance: handlers pass raw pointers
    // into it to Config, Plan and State.
    std::unique_ptr<Resource> resource;
    std::shared_ptr<const CachedSchema> schema;
  };
  // Returns true only when `out` is ready for use; on false the reason is in `diags`. The lookup
  // locks and releases mu by itself, so this must be called without the lock.
  bool NewResource(const Context& ctx, const std::string& type, bool configure, ResourceCall* out, Diagnostics& diags) {
    ResourceFactory f;
    out->schema = ResourceSchema(ctx, type, &f, diags);
    if (!out->schema) return false;
    if (out->schema->diagnostics.HasError()) {
      diags.Append(out->schema->diagnostics);
      return false;
    }
    out->resource = f();
    // The factory made an instance while indexing, but it may still return null on a later call,
    // so the result is checked each time.
    if (!out->resource) {
      diags.AddError("Resource Type Not Found", "No resource type named \"" + type + "\" was found in the provider.");
      return false;
    }
    if (!configure) return true;
    ConfigureRequest req;
    {
      // The lock covers only the copy of the provider data. Configure then runs outside it, so a
      // slow Configure does not hold up other RPCs.
      std::lock_guard<std::mutex> lock(mu);
      req.provider_data = resource_data;
    }
    ConfigureResponse resp;
    out->resource->Configure(ctx, req, resp);
    diags.Append(resp.diagnostics);
    // Looks at this response alone, so errors the caller had already collected in `diags` do not
    // make a successful Configure count as failed.
    return !resp.diagnostics.HasError();
  }

  struct DataSourceCall {
    std::unique_ptr<DataSource> data_source;
    std::shared_ptr<const CachedSchema> schema;
  };
  // Takes the same steps as NewResource, except that there is no way to skip Configure: every data
  // source made here gets the stored provider data.
  bool NewDataSource(const Context& ctx, const std::string& type, DataSourceCall* out, Diagnostics& diags) {
    DataSourceFactory f;
    out->schema = DataSourceSchema(ctx, type, &f, diags);
    if (!out->schema) return false;
    if (out->schema->diagnostics.HasError()) {
      diags.Append(out->schema->diagnostics);
      return false;
    }
    out->data_source = f();
    if (!out->data_source) {
      diags.AddError("Data Source Type Not Found",
                     "No data source type named \"" + type + "\" was found in the provider.");
      return false;
    }
    ConfigureRequest req;
    {
      std::lock_guard<std::mutex> lock(mu);
      req.provider_data = data_source_data;
    }
    ConfigureResponse resp;
    out->data_source->Configure(ctx, req, resp);
    diags.Append(resp.diagnostics);
    return !resp.diagnostics.HasError();
  }

  // Runs one RPC with its log fields set; nothing thrown escapes.
  template <class R, class F>
  R Run(const char* rpc, const char* type_key, const std::string& type_name, F&& fn) {
    // The fields only matter to lines that are written; with none (Terraform
    // keeps no provider lines) there is no scope to set up.
    std::optional<log::ScopedFields> scope;
    if (log::Enabled(log::Level::kError)) {
      log::Fields fields = {{"tf_provider_addr", address}, {"tf_req_id", NewUUID()}, {"tf_rpc", rpc}};
      // RPCs that are not about one named type pass a null key and get no such field.
      if (type_key) fields[type_key] = type_name;
      scope.emplace(std::move(fields));
    }
    // Declared outside the try block so that whatever `fn` wrote before throwing is still
    // returned, with the error added to it. R must be default-constructible and accepted by
    // DiagsOf.
    R resp{};
    try {
      fn(resp);
    } catch (const std::exception& e) {
      DiagsOf(resp).AddError("Unexpected Provider Error",
                             std::string("The provider failed unexpectedly while handling ") + rpc +
                                 ". This is always an issue with the provider and should be reported to the "
                                 "provider developers.\n\nError: " +
                                 e.what());
    } catch (...) {
      DiagsOf(resp).AddError("Unexpected Provider Error",
                             std::string("The provider failed unexpectedly while handling ") + rpc +
                                 ". This is always an issue with the provider and should be reported to the "
                                 "provider developers.");
    }
    return resp;
  }
};

}  // namespace tf::fw
