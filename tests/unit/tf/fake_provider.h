// A tiny provider for the server tests: resources whose behaviour each test
// scripts through Hooks, and a data source.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>

#include "tf/codec/msgpack.h"
#include "tf/fw/server.h"
#include "tf/provider.h"

namespace tf::test_support {

// An empty function means that the step has no scripted behaviour, so the fakes test each hook
// before calling it. The values last as long as the process, so a test must reset whatever an
// earlier one in the same binary has set.
struct Hooks {
  std::function<void(CreateResponse&, const CreateRequest&)> create;
  std::function<void(UpdateResponse&, const UpdateRequest&)> update;
  std::function<void(DeleteResponse&)> remove;
  std::function<void(ReadResponse&)> read;
  std::function<void(ImportStateResponse&, const ImportStateRequest&)> import;
  std::function<void(ModifyPlanResponse&, const ModifyPlanRequest&)> modify_plan;
  std::function<void(tf::ReadDataSourceResponse&)> read_data;
  std::function<void(ProviderConfigureResponse&)> configure_provider;
  // Gets one entry for each Configure call on a resource or data source, in call order. Both kinds
  // share the list, so an entry does not tell which of them was configured.
  std::vector<ProviderData> configured_with;
  // Stays empty until the provider's Configure has run, which lets a test tell "not configured"
  // from any context.
  std::optional<Context>
      provider_lifetime;  // what the provider's Configure received  // what each resource Configure received
  int modify_plan_calls = 0;
  bool bad_resource_schema = false;  // adds a resource with a reserved attribute name
};

// Guards Hooks::configured_with and modify_plan_calls, which concurrent RPCs append to.
inline std::mutex& HooksMutex() {
  // Being a static in an inline function, this is one mutex for the whole program even if several
  // source files include the header. TheHooks relies on the same rule.
  static std::mutex mu;
  return mu;
}

// The function hooks are read without the mutex, so install them before starting calls that may
// run concurrently.
inline Hooks& TheHooks() {
  static Hooks h;
  return h;
}

// id: computed, UseStateForUnknown; name: required, RequiresReplace;
// enabled: optional+computed bool defaulting to false; settings: optional
// nested object {mode optional, serial computed}.
inline Schema ThingSchema() {
  Schema s;
  s.attributes = {
      StringAttribute("id").Computed().UseStateForUnknown(),
      StringAttribute("name").Required().RequiresReplace(),
      BoolAttribute("enabled").Optional().Computed().DefaultBool(false),
      SingleNestedAttribute("settings", {StringAttribute("mode").Optional(), StringAttribute("serial").Computed()})
          .Optional(),
  };
  return s;
}

// box: optional+computed nested object whose serial keeps its state.
inline Schema BoxSchema() {
  Schema s;
  s.attributes = {
      StringAttribute("id").Computed().UseStateForUnknown(),
      StringAttribute("extra").Optional(),
      SingleNestedAttribute(
          "box", {StringAttribute("mode").Optional(), StringAttribute("serial").Computed().UseStateForUnknown()})
          .Optional()
          .Computed(),
  };
  return s;
}

// The modifiers are stored in the order given. The two resources built from this differ only in
// that order, so a test can compare its effect on serial.
inline Schema OrderSchema(std::vector<PlanModifier> order) {
  Schema s;
  s.attributes = {StringAttribute("name").Optional(), StringAttribute("serial").Computed().Modifiers(std::move(order))};
  return s;
}

// All instances share the one set of hooks, whatever their name or schema. A test that uses
// several resources at once has to tell them apart by what the hook receives.
class ScriptedResource : public Resource {
 public:
  // The type is written tf::Schema because the member function Schema hides the plain name inside
  // this class.
  ScriptedResource(std::string name, tf::Schema schema) : name_(std::move(name)), schema_(std::move(schema)) {}
  void Metadata(const Context&, const MetadataRequest& req, MetadataResponse& resp) override {
    // With provider type name "test" and name "thing" this gives "test_thing".
    resp.type_name = req.provider_type_name + "_" + name_;
  }
  void Schema(const Context&, const SchemaRequest&, SchemaResponse& resp) override { resp.schema = schema_; }
  void Configure(const Context&, const ConfigureRequest& req, ConfigureResponse&) override {
    std::lock_guard<std::mutex> lock(HooksMutex());
    TheHooks().configured_with.push_back(req.provider_data);
  }
  void Create(const Context&, const CreateRequest& req, CreateResponse& resp) override {
    // Without a hook the response stays exactly as the caller passed it in. The same holds for
    // Read, Update and Delete.
    if (TheHooks().create) TheHooks().create(resp, req);
  }
  void Read(const Context&, const ReadRequest&, ReadResponse& resp) override {
    if (TheHooks().read) TheHooks().read(resp);
  }
  void Update(const Context&, const UpdateRequest& req, UpdateResponse& resp) override {
    if (TheHooks().update) TheHooks().update(resp, req);
  }
  void Delete(const Context&, const DeleteRequest&, DeleteResponse& resp) override {
    if (TheHooks().remove) TheHooks().remove(resp);
  }

 private:
  std::string name_;
  tf::Schema schema_;
};

// Import and plan modification are separate base classes, so a resource offers them only by
// inheriting them. Plain ScriptedResource does not, which gives tests a resource without either.
class ImportableResource : public ScriptedResource, public ResourceWithImportState, public ResourceWithModifyPlan {
 public:
  using ScriptedResource::ScriptedResource;
  void ImportState(const Context& ctx, const ImportStateRequest& req, ImportStateResponse& resp) override {
    // Unlike the other hooks, this one has a working default: the import ID is written to "id", so
    // the resource's schema needs a string attribute of that name.
    if (TheHooks().import)
      TheHooks().import(resp, req);
    else
      ImportStatePassthroughID(ctx, Path::Root("id"), req, resp);
  }
  void ModifyPlan(const Context&, const ModifyPlanRequest& req, ModifyPlanResponse& resp) override {
    {
      // The lock is released before the hook runs. std::mutex is not recursive, so a hook that
      // took HooksMutex itself would otherwise deadlock.
      std::lock_guard<std::mutex> lock(HooksMutex());
      // Counts every call, including those made while no modify_plan hook is set.
      TheHooks().modify_plan_calls++;
    }
    if (TheHooks().modify_plan) TheHooks().modify_plan(resp, req);
  }
};

class Lookup : public DataSource {
 public:
  void Metadata(const Context&, const MetadataRequest& req, MetadataResponse& resp) override {
    resp.type_name = req.provider_type_name + "_lookup";
  }
  void Schema(const Context&, const SchemaRequest&, SchemaResponse& resp) override {
    resp.schema.attributes = {StringAttribute("name").Required(), StringAttribute("value").Computed()};
  }
  void Configure(const Context&, const ConfigureRequest& req, ConfigureResponse&) override {
    std::lock_guard<std::mutex> lock(HooksMutex());
    TheHooks().configured_with.push_back(req.provider_data);
  }
  void Read(const Context&, const tf::ReadDataSourceRequest&, tf::ReadDataSourceResponse& resp) override {
    if (TheHooks().read_data) TheHooks().read_data(resp);
  }
};

class TestProvider : public Provider {
 public:
  void Metadata(const Context&, ProviderMetadataResponse& resp) override { resp.type_name = "test"; }
  void Schema(const Context&, const SchemaRequest&, SchemaResponse& resp) override {
    resp.schema.attributes = {StringAttribute("endpoint").Optional(), StringAttribute("token").Required().Sensitive()};
  }
  void Configure(const Context&, const ProviderConfigureRequest& req, ProviderConfigureResponse& resp) override {
    TheHooks().provider_lifetime = req.lifetime;
    if (TheHooks().configure_provider) TheHooks().configure_provider(resp);
  }
  // Each factory builds a new object on every call, so instances share nothing except the hooks.
  std::vector<ResourceFactory> Resources() override {
    std::vector<ResourceFactory> out = {
        [] { return std::make_unique<ImportableResource>("thing", ThingSchema()); },
        [] { return std::make_unique<ScriptedResource>("box", BoxSchema()); },
        [] {
          return std::make_unique<ScriptedResource>(
              "order_a", OrderSchema({PlanModifier::kUseStateForUnknown, PlanModifier::kRequiresReplace}));
        },
        [] {
          // Same two modifiers as order_a, in reverse.
          return std::make_unique<ScriptedResource>(
              "order_b", OrderSchema({PlanModifier::kRequiresReplace, PlanModifier::kUseStateForUnknown}));
        },
    };
    // The flag is read when the list is requested, so it has to be set before that.
    if (TheHooks().bad_resource_schema) {
      tf::Schema bad;
      bad.attributes = {StringAttribute("count").Optional()};
      // The schema is captured by value because the factory outlives the local variable bad.
      out.push_back([bad] { return std::make_unique<ScriptedResource>("bad", bad); });
    }
    return out;
  }
  std::vector<DataSourceFactory> DataSources() override {
    return {[] { return std::make_unique<Lookup>(); }};
  }
};

// Encodes with the declared type t rather than the value's own, which matters when t contains
// dynamic parts that must carry a type.
inline fw::DynamicValue DV(const Value& v, const Type& t) { return fw::DynamicValue{codec::EncodeMsgpack(v, t), ""}; }

// Must be given the same type that was used for encoding, and reads only the msgpack field. It
// throws because gtest's ASSERT macros need a function returning void, and this one returns the
// value.
inline Value FromDV(const fw::DynamicValue& dv, const Type& t) {
  auto v = codec::DecodeMsgpack(dv.msgpack, t);
  if (!v) throw std::runtime_error("undecodable DynamicValue: " + v.error().message);
  return *v;
}

}  // namespace tf::test_support
