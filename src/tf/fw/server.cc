#include "tf/fw/server.h"

#include <cxxabi.h>

#include <cstdlib>
#include <exception>
#include <nlohmann/json.hpp>
#include <random>
#include <regex>
#include <set>

#include "tf/codec/json.h"
#include "tf/codec/msgpack.h"
#include "tf/fw/plan.h"
#include "tf/log.h"

namespace tf::fw {

namespace {

const char kImportMarkerKey[] = ".import_before_read";
// {".import_before_read": base64("true")}
const char kImportPrivate[] = "{\".import_before_read\":\"dHJ1ZQ==\"}";

std::string Demangle(const char* name) {
  int status = 0;
  char* out = abi::__cxa_demangle(name, nullptr, nullptr, &status);
  if (status != 0 || !out) return name;
  std::string r(out);
  std::free(out);
  return r;
}

template <class T>
std::string DynamicTypeName(const T& obj) {
  return Demangle(typeid(obj).name());
}

std::string NewUUID() {
  thread_local std::mt19937_64 rng(std::random_device{}() ^ (static_cast<uint64_t>(std::random_device{}()) << 32));
  uint64_t a = rng(), b = rng();
  a = (a & 0xffffffffffff0fffull) | 0x0000000000004000ull;  // version 4
  b = (b & 0x3fffffffffffffffull) | 0x8000000000000000ull;  // variant 10
  char buf[40];
  std::snprintf(buf, sizeof buf, "%08x-%04x-%04x-%04x-%012llx", static_cast<unsigned>(a >> 32),
                static_cast<unsigned>((a >> 16) & 0xffff), static_cast<unsigned>(a & 0xffff),
                static_cast<unsigned>(b >> 48), static_cast<unsigned long long>(b & 0xffffffffffffull));
  return buf;
}

struct CachedSchema {
  Schema schema;
  Type type;
  Diagnostics diagnostics;  // what the Schema method reported
};

Diagnostics& DiagsOf(Diagnostics& d) { return d; }
template <class R>
Diagnostics& DiagsOf(R& r) {
  return r.diagnostics;
}

bool DecodeValue(const DynamicValue& dv, const Type& t, const char* what, Value* out, Diagnostics& diags) {
  if (dv.empty()) {
    *out = Value::Null(t);
    return true;
  }
  auto r = !dv.msgpack.empty() ? codec::DecodeMsgpack(dv.msgpack, t) : codec::DecodeJSON(dv.json, t);
  if (!r) {
    diags.AddError(std::string("Unable to Convert ") + what,
                   std::string("An unexpected error was encountered when converting the ") + what +
                       " from the protocol type. This is always an issue with the provider and should be reported "
                       "to the provider developers.\n\nError: " +
                       r.error().message);
    return false;
  }
  *out = std::move(*r);
  return true;
}

// Encodes a result the provider produced, after checking that it has the
// schema's shape (a wrong shape would only fail later, inside Terraform).
bool EncodeResult(const Value& v, const Type& t, const char* what, DynamicValue* out, Diagnostics& diags) {
  Path where;
  if (!Conforms(v, t, &where)) {
    diags.AddError("Invalid Result Value",
                   std::string("The ") + what + " produced by the provider does not match the schema" +
                       (where.empty() ? std::string() : " at " + where.String()) +
                       ". This is always an issue with the provider and should be reported to the provider "
                       "developers.");
    return false;
  }
  out->msgpack = codec::EncodeMsgpack(v, t);
  out->json.clear();
  return true;
}

// Reports unknowns left in a result that must be wholly known.
bool CheckKnown(const Value& v, const std::string& when, Diagnostics& diags) {
  auto paths = UnknownPaths(v);
  for (const auto& p : paths)
    diags.AddError("Unknown Value After " + when,
                   "After the " + when + " operation, the provider still indicated an unknown value for " +
                       (p.empty() ? std::string("the whole object") : p.String()) +
                       ". All values must be known at this point; this is always an issue with the provider and "
                       "should be reported to the provider developers.");
  return paths.empty();
}

std::string StripImportMarker(const std::string& priv) {
  if (priv.empty()) return priv;
  auto j = nlohmann::json::parse(priv, nullptr, false);
  if (j.is_discarded() || !j.is_object() || !j.contains(kImportMarkerKey)) return priv;
  j.erase(kImportMarkerKey);
  return j.empty() ? std::string() : j.dump();
}

const std::regex& NameRegex() {
  static const std::regex re("^[a-z_][a-z0-9_]*$");
  return re;
}

enum class SchemaKind { kProvider, kResource, kDataSource };

void ValidateAttributes(const std::vector<Attribute>& attrs, const Path& parent, SchemaKind kind, Diagnostics& diags) {
  static const std::set<std::string> kReservedResource = {"connection", "count",    "depends_on", "for_each",
                                                          "lifecycle",  "provider", "provisioner"};
  static const std::set<std::string> kReservedProvider = {"alias", "version"};
  for (const auto& a : attrs) {
    Path p = parent.AtName(a.name);
    if (!std::regex_match(a.name, NameRegex()))
      diags.AddAttributeError(p, "Invalid Attribute/Block Name",
                              "Names must begin with a lowercase letter (a-z) or underscore (_) and contain only "
                              "lowercase letters, digits (0-9) and underscores. This is always a problem with the "
                              "provider and should be reported to the provider developer.");
    if (parent.empty()) {
      const auto& reserved = kind == SchemaKind::kProvider ? kReservedProvider : kReservedResource;
      if (reserved.count(a.name))
        diags.AddAttributeError(p, "Reserved Root Attribute/Block Name",
                                "\"" + a.name +
                                    "\" is a reserved root attribute/block name. This is to prevent practitioners "
                                    "from needing special Terraform configuration syntax.");
    }
    if (a.default_bool && !a.computed)
      diags.AddError("Schema Using Attribute Default For Non-Computed Attribute",
                     "Attribute \"" + p.String() +
                         "\" must be computed when using default. This is an issue with the provider and should be "
                         "reported to the provider developers.");
    if (a.kind == Attribute::Kind::kSingleNested) ValidateAttributes(a.attributes, p, kind, diags);
  }
}

// The first attribute without required/optional/computed, as the path text
// the wire conversion reports.
bool FindFlagless(const std::vector<Attribute>& attrs, const std::string& prefix, std::string* out) {
  for (const auto& a : attrs) {
    std::string p = prefix + (prefix.empty() ? "" : ".") + "AttributeName(\"" + a.name + "\")";
    if (!a.required && !a.optional && !a.computed) {
      *out = p;
      return true;
    }
    if (a.kind == Attribute::Kind::kSingleNested && FindFlagless(a.attributes, p, out)) return true;
  }
  return false;
}

}  // namespace

struct Server::Impl {
  ProviderFactory factory;
  std::string address;
  // Cancelled by StopProvider and then replaced, so that a process that
  // serves several Terraform runs (debug mode) is not stopped for good.
  std::mutex root_mu;
  base::Context root = base::Context::Background();
  base::Context Root() {
    std::lock_guard<std::mutex> lock(root_mu);
    return root;
  }

  std::mutex mu;
  bool loaded = false;
  std::unique_ptr<Provider> provider;
  std::string provider_type_name;
  Diagnostics load_diags;  // type-name problems found while indexing
  std::map<std::string, ResourceFactory> resources;
  std::map<std::string, DataSourceFactory> data_sources;
  std::map<std::string, std::shared_ptr<const CachedSchema>> resource_schemas;
  std::map<std::string, std::shared_ptr<const CachedSchema>> data_source_schemas;
  std::shared_ptr<const CachedSchema> provider_schema;
  ProviderData resource_data;
  ProviderData data_source_data;

  // Creates the provider once and indexes its resources and data sources by
  // the type names their Metadata reports. Caller holds mu.
  void LoadLocked(const Context& ctx) {
    if (loaded) return;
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
    provider = factory ? factory() : nullptr;
    if (!provider) {
      load_diags.AddError("Provider Not Created", "The provider factory returned no provider.");
      return;
    }
    ProviderMetadataResponse pm;
    provider->Metadata(ctx, pm);
    provider_type_name = pm.type_name;
    for (auto& f : provider->Resources()) {
      auto r = f ? f() : nullptr;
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
  }

  Provider* GetProvider(const Context& ctx) {
    std::lock_guard<std::mutex> lock(mu);
    LoadLocked(ctx);
    return provider.get();
  }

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
    if (factory_out) *factory_out = f->second;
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

  // A fresh resource instance for one RPC, configured with the stored
  // provider data when `configure` is set.
  struct ResourceCall {
    std::unique_ptr<Resource> resource;
    std::shared_ptr<const CachedSchema> schema;
  };
  bool NewResource(const Context& ctx, const std::string& type, bool configure, ResourceCall* out, Diagnostics& diags) {
    ResourceFactory f;
    out->schema = ResourceSchema(ctx, type, &f, diags);
    if (!out->schema) return false;
    if (out->schema->diagnostics.HasError()) {
      diags.Append(out->schema->diagnostics);
      return false;
    }
    out->resource = f();
    if (!out->resource) {
      diags.AddError("Resource Type Not Found", "No resource type named \"" + type + "\" was found in the provider.");
      return false;
    }
    if (!configure) return true;
    ConfigureRequest req;
    {
      std::lock_guard<std::mutex> lock(mu);
      req.provider_data = resource_data;
    }
    ConfigureResponse resp;
    out->resource->Configure(ctx, req, resp);
    diags.Append(resp.diagnostics);
    return !resp.diagnostics.HasError();
  }

  struct DataSourceCall {
    std::unique_ptr<DataSource> data_source;
    std::shared_ptr<const CachedSchema> schema;
  };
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
    log::Fields fields = {{"tf_provider_addr", address}, {"tf_req_id", NewUUID()}, {"tf_rpc", rpc}};
    if (type_key) fields[type_key] = type_name;
    log::ScopedFields scope(std::move(fields));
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

Server::Server(ProviderFactory factory, std::string provider_address) : impl_(std::make_unique<Impl>()) {
  impl_->factory = std::move(factory);
  impl_->address = std::move(provider_address);
}

Server::~Server() = default;

base::Context Server::NewRPCContext() const { return impl_->Root().WithCancel(); }

void Server::StopProvider() {
  base::Context stopped = base::Context::Background();
  {
    std::lock_guard<std::mutex> lock(impl_->root_mu);
    stopped = impl_->root;
    impl_->root = base::Context::Background();
  }
  stopped.Cancel();
}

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

    std::vector<std::string> rnames, dnames;
    {
      std::lock_guard<std::mutex> lock(impl_->mu);
      for (const auto& [n, _] : impl_->resources) rnames.push_back(n);
      for (const auto& [n, _] : impl_->data_sources) dnames.push_back(n);
    }
    for (const auto& n : rnames) {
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
    for (const auto& [n, s] : r.resources)
      if (conversion_error("resource", n, s)) return;
    for (const auto& [n, s] : r.data_sources)
      if (conversion_error("data source", n, s)) return;
  });
}

GetMetadataResponse Server::GetMetadata(const base::Context& ctx) {
  return impl_->Run<GetMetadataResponse>("GetMetadata", nullptr, "", [&](GetMetadataResponse& r) {
    impl_->GetProvider(ctx);
    std::lock_guard<std::mutex> lock(impl_->mu);
    r.diagnostics.Append(impl_->load_diags);
    if (r.diagnostics.HasError()) return;
    for (const auto& [n, _] : impl_->resources) r.resources.push_back(n);
    for (const auto& [n, _] : impl_->data_sources) r.data_sources.push_back(n);
  });
}

Diagnostics Server::ValidateProviderConfig(const base::Context& ctx, const DynamicValue& config) {
  return impl_->Run<Diagnostics>("ValidateProviderConfig", nullptr, "", [&](Diagnostics& d) {
    auto ps = impl_->ProviderSchema(ctx);
    if (ps->diagnostics.HasError()) return d.Append(ps->diagnostics);
    Value cfg;
    if (!DecodeValue(config, ps->type, "Configuration", &cfg, d)) return;
    ValidateConfigAgainstSchema(ps->schema, cfg, &d);
  });
}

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

Diagnostics Server::ValidateResourceConfig(const base::Context& ctx, const std::string& type_name,
                                           const DynamicValue& config) {
  return impl_->Run<Diagnostics>("ValidateResourceConfig", "tf_resource_type", type_name, [&](Diagnostics& d) {
    Impl::ResourceCall call;
    if (!impl_->NewResource(ctx, type_name, true, &call, d)) return;
    Value cfg;
    if (!DecodeValue(config, call.schema->type, "Configuration", &cfg, d)) return;
    if (auto* v = dynamic_cast<ResourceWithValidateConfig*>(call.resource.get())) {
      ValidateConfigResponse resp;
      v->ValidateConfig(ctx, ValidateConfigRequest{Config(&call.schema->schema, cfg)}, resp);
      d.Append(resp.diagnostics);
    }
    ValidateConfigAgainstSchema(call.schema->schema, cfg, &d);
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

UpgradeResourceStateResponse Server::UpgradeResourceState(const base::Context& ctx, const std::string& type_name,
                                                          int64_t version, const RawState& raw_state) {
  return impl_->Run<UpgradeResourceStateResponse>(
      "UpgradeResourceState", "tf_resource_type", type_name, [&](UpgradeResourceStateResponse& r) {
        auto& d = r.diagnostics;
        if (raw_state.json.empty() && raw_state.flatmap.empty()) return;  // nothing saved: nothing to say
        Impl::ResourceCall call;
        bool same = false;
        {
          Diagnostics sd;
          auto s = impl_->ResourceSchema(ctx, type_name, nullptr, sd);
          if (!s) return d.Append(sd);
          same = s->schema.version == version;
        }
        // The pass-through for the current version does not configure the resource.
        if (!impl_->NewResource(ctx, type_name, !same, &call, d)) return;
        if (!same) {
          d.AddError("Unable to Upgrade Resource State",
                     "This resource was implemented without an UpgradeState() method, however Terraform was "
                     "expecting an implementation for version " +
                         std::to_string(version) +
                         " upgrade.\n\nThis is always an issue with the Terraform Provider and should be reported "
                         "to the provider developer.");
          return;
        }
        auto fail = [&](const std::string& err) {
          d.AddError("Unable to Read Previously Saved State for UpgradeResourceState",
                     "There was an error reading the saved resource state using the current resource schema.\n\nIf "
                     "this resource state was last refreshed with Terraform CLI 0.11 and earlier, it must be "
                     "refreshed or applied with an older provider version first. If you manually modified the "
                     "resource state, you will need to manually modify it to match the current resource schema. "
                     "Otherwise, please report this to the provider developer:\n\n" +
                         err);
        };
        if (raw_state.json.empty())
          return fail(
              "flatmap states cannot be unmarshaled, only states written by Terraform 0.12 and higher can "
              "be unmarshaled");
        auto v = codec::DecodeRawStateJSON(raw_state.json, call.schema->type);
        if (!v) return fail(v.error().message);
        EncodeResult(*v, call.schema->type, "upgraded state", &r.upgraded_state, d);
      });
}

ReadResourceResponse Server::ReadResource(const base::Context& ctx, const std::string& type_name,
                                          const DynamicValue& current_state, const std::string& private_data) {
  return impl_->Run<ReadResourceResponse>("ReadResource", "tf_resource_type", type_name, [&](ReadResourceResponse& r) {
    auto& d = r.diagnostics;
    if (current_state.empty()) {
      d.AddError("Unexpected Read Request",
                 "An unexpected error was encountered when reading the resource. The current state was "
                 "missing.\n\nThis is always a problem with Terraform or terraform-plugin-framework. Please "
                 "report this to the provider developer.");
      return;
    }
    Impl::ResourceCall call;
    if (!impl_->NewResource(ctx, type_name, true, &call, d)) return;
    const Schema* schema = &call.schema->schema;
    Value cur;
    if (!DecodeValue(current_state, call.schema->type, "Current State", &cur, d)) return;
    ReadRequest req{State(schema, cur)};
    ReadResponse resp{State(schema, cur), {}};
    call.resource->Read(ctx, req, resp);
    d.Append(resp.diagnostics);
    r.private_data = StripImportMarker(private_data);
    EncodeResult(resp.state.Raw(), call.schema->type, "new state", &r.new_state, d);
  });
}

PlanResourceChangeResponse Server::PlanResourceChange(const base::Context& ctx, const std::string& type_name,
                                                      const DynamicValue& prior_state,
                                                      const DynamicValue& proposed_new_state,
                                                      const DynamicValue& config, const std::string& prior_private) {
  return impl_->Run<PlanResourceChangeResponse>(
      "PlanResourceChange", "tf_resource_type", type_name, [&](PlanResourceChangeResponse& r) {
        auto& d = r.diagnostics;
        Impl::ResourceCall call;
        if (!impl_->NewResource(ctx, type_name, true, &call, d)) return;
        const Schema& schema = call.schema->schema;
        const Type& t = call.schema->type;
        Value prior, proposed, cfg;
        if (!DecodeValue(prior_state, t, "Prior State", &prior, d) ||
            !DecodeValue(proposed_new_state, t, "Proposed New State", &proposed, d) ||
            !DecodeValue(config, t, "Configuration", &cfg, d))
          return;
        r.planned_private = prior_private;
        Value planned = proposed;
        std::vector<Path> replace;
        if (!planned.IsNull()) {
          planned = ApplyDefaults(schema, std::move(planned), cfg);
          // Computed values become unknown only when something changed.
          if (!planned.Equal(prior)) planned = MarkComputedNullsUnknown(schema, std::move(planned), cfg);
          if (!ApplyPlanModifiers(schema, cfg, prior, &planned, &replace, &d)) return;
        }
        if (auto* m = dynamic_cast<ResourceWithModifyPlan*>(call.resource.get())) {
          ModifyPlanRequest req{Config(&schema, cfg), State(&schema, prior), Plan(&schema, planned)};
          ModifyPlanResponse resp{Plan(&schema, planned), {}, {}};
          m->ModifyPlan(ctx, req, resp);
          d.Append(resp.diagnostics);
          if (resp.diagnostics.HasError()) return;
          planned = resp.plan.Raw();
          replace.insert(replace.end(), resp.requires_replace.begin(), resp.requires_replace.end());
        }
        SortPaths(&replace);
        if (proposed.IsNull() && !planned.IsNull()) {
          d.AddError("Unexpected Planned Resource State on Destroy",
                     "The Terraform Provider unexpectedly returned resource state data when the resource was "
                     "planned for destruction. This is always an issue in the Terraform Provider and should be "
                     "reported to the provider developers.\n\nEnsure all resource plan modifiers do not attempt to "
                     "change resource plan data from being a null value if the request plan is a null value.");
          return;
        }
        if (!EncodeResult(planned, t, "planned state", &r.planned_state, d)) return;
        r.requires_replace = std::move(replace);
      });
}

ApplyResourceChangeResponse Server::ApplyResourceChange(const base::Context& ctx, const std::string& type_name,
                                                        const DynamicValue& prior_state,
                                                        const DynamicValue& planned_state, const DynamicValue& config,
                                                        const std::string& planned_private) {
  return impl_->Run<ApplyResourceChangeResponse>(
      "ApplyResourceChange", "tf_resource_type", type_name, [&](ApplyResourceChangeResponse& r) {
        auto& d = r.diagnostics;
        Impl::ResourceCall call;
        if (!impl_->NewResource(ctx, type_name, true, &call, d)) return;
        const Schema* schema = &call.schema->schema;
        const Type& t = call.schema->type;
        Value prior, planned, cfg;
        if (!DecodeValue(prior_state, t, "Prior State", &prior, d) ||
            !DecodeValue(planned_state, t, "Planned State", &planned, d) ||
            !DecodeValue(config, t, "Configuration", &cfg, d))
          return;
        Value result;
        if (prior.IsNull()) {
          CreateRequest req{Config(schema, cfg), Plan(schema, planned)};
          CreateResponse resp{State(schema, Value::Null(t)), {}};
          call.resource->Create(ctx, req, resp);
          d.Append(resp.diagnostics);
          result = resp.state.Raw();
          if (!d.HasError() && result.Equal(Value::Null(t))) {
            std::string detail =
                "The Terraform Provider unexpectedly returned no resource state after having no errors in the "
                "resource creation. This is always an issue in the Terraform Provider and should be reported to "
                "the provider developers.\n\nThe resource may have been successfully created, but Terraform is not "
                "tracking it. Applying the configuration again with no other action may result in duplicate "
                "resource errors.";
            if (dynamic_cast<ResourceWithImportState*>(call.resource.get()))
              detail +=
                  " Import the resource if the resource was actually created and Terraform should be "
                  "tracking it.";
            d.AddError("Missing Resource State After Create", detail);
          }
        } else if (planned.IsNull()) {
          DeleteRequest req{State(schema, prior)};
          DeleteResponse resp{State(schema, prior), {}};
          call.resource->Delete(ctx, req, resp);
          d.Append(resp.diagnostics);
          if (!resp.diagnostics.HasError()) {
            result = Value::Null(t);  // a successful delete clears state and private
          } else {
            result = resp.state.Raw();
            r.private_data = planned_private;
          }
        } else {
          r.private_data = planned_private;
          UpdateRequest req{Config(schema, cfg), Plan(schema, planned), State(schema, prior)};
          UpdateResponse resp{State(schema, prior), {}};
          call.resource->Update(ctx, req, resp);
          d.Append(resp.diagnostics);
          if (resp.state.WasSet()) {
            result = resp.state.Raw();
          } else if (resp.diagnostics.HasError()) {
            result = prior;  // a failed update records nothing the platform did not accept
          } else if (planned.ContainsUnknown()) {
            CheckKnown(planned, "update", d);
            result = prior;
          } else {
            result = planned;
          }
          if (!d.HasError() && result.IsNull())
            d.AddError("Missing Resource State After Update",
                       "The Terraform Provider unexpectedly returned no resource state after having no errors in "
                       "the resource update. This is always an issue in the Terraform Provider and should be "
                       "reported to the provider developers.");
        }
        if (!CheckKnown(result, "apply", d)) result = UnknownsToNull(result);
        EncodeResult(result, t, "new state", &r.new_state, d);
      });
}

ImportResourceStateResponse Server::ImportResourceState(const base::Context& ctx, const std::string& type_name,
                                                        const std::string& id) {
  return impl_->Run<ImportResourceStateResponse>(
      "ImportResourceState", "tf_resource_type", type_name, [&](ImportResourceStateResponse& r) {
        auto& d = r.diagnostics;
        Impl::ResourceCall call;
        if (!impl_->NewResource(ctx, type_name, true, &call, d)) return;
        auto* importer = dynamic_cast<ResourceWithImportState*>(call.resource.get());
        if (!importer) {
          d.AddError("Resource Import Not Implemented",
                     "This resource does not support import. Please contact the provider developer for additional "
                     "information.");
          return;
        }
        const Type& t = call.schema->type;
        ImportStateResponse resp{State(&call.schema->schema, Value::Null(t)), {}};
        importer->ImportState(ctx, ImportStateRequest{id}, resp);
        d.Append(resp.diagnostics);
        if (d.HasError()) return;
        if (!id.empty() && resp.state.Raw().Equal(Value::Null(t))) {
          d.AddError("Missing Resource Import State",
                     "An unexpected error was encountered when importing the resource. This is always a problem "
                     "with the provider. Please give the following information to the provider developer:\n\n"
                     "Resource ImportState method returned no State in response. If import is intentionally not "
                     "supported, remove the Resource type ImportState method or return an error.");
          return;
        }
        ImportedResource imported{type_name, {}, kImportPrivate};
        if (!EncodeResult(resp.state.Raw(), t, "imported state", &imported.state, d)) return;
        r.imported.push_back(std::move(imported));
      });
}

ReadDataSourceResponse Server::ReadDataSource(const base::Context& ctx, const std::string& type_name,
                                              const DynamicValue& config) {
  return impl_->Run<ReadDataSourceResponse>("ReadDataSource", "tf_data_source_type", type_name,
                                            [&](ReadDataSourceResponse& r) {
                                              auto& d = r.diagnostics;
                                              Impl::DataSourceCall call;
                                              if (!impl_->NewDataSource(ctx, type_name, &call, d)) return;
                                              const Schema* schema = &call.schema->schema;
                                              Value cfg;
                                              if (!DecodeValue(config, call.schema->type, "Configuration", &cfg, d))
                                                return;
                                              tf::ReadDataSourceRequest req{Config(schema, cfg)};
                                              tf::ReadDataSourceResponse resp{State(schema, cfg), {}};
                                              call.data_source->Read(ctx, req, resp);
                                              d.Append(resp.diagnostics);
                                              Value result = resp.state.Raw();
                                              if (!CheckKnown(result, "read", d)) result = UnknownsToNull(result);
                                              EncodeResult(result, call.schema->type, "state", &r.state, d);
                                            });
}

}  // namespace tf::fw
