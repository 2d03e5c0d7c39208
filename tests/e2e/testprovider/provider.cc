// terraform-provider-tftest: a provider for testing the plugin server and
// the framework against the real Terraform CLI. Never shipped. Its objects
// live in the JSON file named by TFTEST_STORE; together its schemas use
// every feature our framework offers.
#include "tf/provider.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <string>

#include "store.h"
#include "tf/log.h"
#include "tf/plugin/cli.h"

namespace tftest {
namespace {

using tf::Value;

// Among the top-level computed attributes, revision alone has neither UseStateForUnknown nor a
// default, so that Fill can count it up on an update instead of finding the prior number kept.
tf::Schema ItemSchema() {
  tf::Schema s;
  s.markdown_description = "An item kept in the **test store**.";
  s.version = 1;
  s.attributes = {
      tf::StringAttribute("id").Computed().UseStateForUnknown().Markdown("Identifier of the item."),
      tf::StringAttribute("name").Required().RequiresReplace().Markdown("Name; changing it replaces the item."),
      tf::StringAttribute("description").Optional().Description("Free text, plain."),
      tf::StringAttribute("secret").Optional().Sensitive().Description("plain text").Markdown("A `secret` value."),
      tf::SetAttribute("labels", tf::Type::String()).Optional().Computed().UseStateForUnknown().Markdown("Labels."),
      tf::BoolAttribute("enabled").Optional().Computed().DefaultBool(false).Markdown("Enabled; false by default."),
      tf::BoolAttribute("ready").Computed().UseStateForUnknown().Markdown("Set by the store."),
      tf::Int64Attribute("revision").Computed().Markdown("Counts the writes."),
      tf::SingleNestedAttribute("settings",
                                {
                                    // Computed too: Terraform proposes the prior object for a left-out
                                    // optional+computed nested attribute only when no child of it
                                    // could have come from configuration.
                                    tf::StringAttribute("mode").Optional().Computed().Markdown("Mode."),
                                    tf::Int64Attribute("level").Optional().Markdown("Level."),
                                    tf::StringAttribute("token").Optional().Sensitive().Markdown("Token."),
                                })
          .Optional()
          .Computed()
          .UseStateForUnknown()
          .Markdown("Settings; the store fills them in when left out."),
  };
  return s;
}

// Create uses key as the ID of a tag, so a changed key has to replace the object; an update in
// place would leave id and key apart. Only id is computed here, which is why Fill has nothing to
// do for tags.
tf::Schema TagSchema() {
  tf::Schema s;
  s.attributes = {
      tf::StringAttribute("id").Computed().UseStateForUnknown(),
      tf::StringAttribute("key").Required().RequiresReplace(),
      tf::StringAttribute("value").Required(),
      tf::SingleNestedAttribute("owner",
                                {tf::StringAttribute("name").Required(), tf::StringAttribute("email").Optional()})
          .Optional(),
  };
  return s;
}

// These four attributes are the ones ItemDataSource::Read copies out of the stored item, so a
// change here needs the matching change there.
tf::Schema ItemDataSchema() {
  tf::Schema s;
  s.description = "Reads an item.";
  s.attributes = {
      tf::StringAttribute("id").Required(),
      tf::StringAttribute("name").Computed(),
      tf::SetAttribute("labels", tf::Type::String()).Computed(),
      tf::BoolAttribute("enabled").Computed(),
  };
  return s;
}

// Works on a copy and leaves obj as it was. The name must belong to the object's type, since
// Value::Object drops names the type lacks.
Value With(const Value& obj, const std::string& name, Value v) {
  auto attrs = obj.Attributes();
  attrs[name] = std::move(v);
  return Value::Object(obj.type(), attrs);
}

// An absent attribute reads as a null string, so callers can chain AsString or IsUnknown without a
// check. The reference otherwise points into obj and must not outlive it.
const Value& Get(const Value& obj, const std::string& name) {
  static const Value kNull;
  const Value* v = obj.Attribute(name);
  return v ? *v : kNull;
}

// The counter keeps IDs made in one process apart even when the clock has not moved; the clock
// part tells runs apart. A tick count of 123456789012 with the counter at 0 gives
// "item-56789012-0".
std::string NewID(const std::string& prefix) {
  static std::atomic<unsigned> counter{0};
  auto now = std::chrono::steady_clock::now().time_since_epoch().count();
  return prefix + "-" + std::to_string(now % 100000000) + "-" + std::to_string(counter++);
}

// One kind of stored object: the store's collection, the schema, and what
// the store computes on create and on update.
class StoredResource : public tf::Resource, public tf::ResourceWithImportState {
 public:
  StoredResource(std::string type, std::string collection, tf::Schema (*schema)())
      : type_(std::move(type)), collection_(std::move(collection)), schema_(schema) {}

  void Metadata(const tf::Context&, const tf::MetadataRequest&, tf::MetadataResponse& resp) override {
    resp.type_name = type_;
  }
  void Schema(const tf::Context&, const tf::SchemaRequest&, tf::SchemaResponse& resp) override {
    resp.schema = schema_();
  }

  void Create(const tf::Context& ctx, const tf::CreateRequest& req, tf::CreateResponse& resp) override {
    Value v = req.plan.Raw();
    std::string id = collection_ == "tags" ? Get(v, "key").AsString() : NewID("item");
    // The ID goes in before Fill and Save, so the stored copy and the state both carry it. With no
    // prior object, an unknown revision becomes 1.
    v = Fill(With(v, "id", Value::String(id)), nullptr);
    // State is set only once the store has accepted the object, so a failed write does not leave
    // Terraform recording something that was never saved.
    if (Save(id, v, resp.diagnostics)) resp.state.SetRaw(v);
    tf::log::Trace(ctx, "tftest created object", {{"id", id}, {"type", type_}});
  }

  void Read(const tf::Context& ctx, const tf::ReadRequest& req, tf::ReadResponse& resp) override {
    const std::string id = Get(req.state.Raw(), "id").AsString();
    nlohmann::json found;
    std::string err = WithStore([&](nlohmann::json& doc) {
      // Both contains checks come first because operator[] on a mutable JSON object inserts a null
      // for a missing key. This callback only looks and returns false; those in Save and Delete,
      // which change doc, return true.
      if (doc.contains(collection_) && doc[collection_].contains(id)) found = doc[collection_][id];
      return false;
    });
    // Must precede the null test: after a store error found is null as well, and the object would
    // be dropped from state as if it had been deleted.
    if (!err.empty()) return resp.diagnostics.AddError("Store error", err);
    if (found.is_null()) {
      tf::log::Debug(ctx, "tftest object is gone", {{"id", id}});
      // Removing the resource from state reports the loss without an error, and Terraform can then
      // plan to create the object again.
      return resp.state.RemoveResource(ctx);
    }
    resp.state.SetRaw(FromJSON(found, schema_().ObjectType()));
  }

  void Update(const tf::Context& ctx, const tf::UpdateRequest& req, tf::UpdateResponse& resp) override {
    // The prior state is passed along so that Fill can continue the revision count from it.
    Value v = Fill(req.plan.Raw(), &req.state.Raw());
    const std::string id = Get(v, "id").AsString();
    if (Save(id, v, resp.diagnostics)) resp.state.SetRaw(v);
    tf::log::Info(ctx, "tftest updated object", {{"id", id}});
  }

  void Delete(const tf::Context&, const tf::DeleteRequest& req, tf::DeleteResponse& resp) override {
    const std::string id = Get(req.state.Raw(), "id").AsString();
    std::string err = WithStore([&](nlohmann::json& doc) {
      // Erasing an ID that is not there does nothing, so deleting an object already gone succeeds.
      // The guard matters because doc[collection_] would otherwise create a null, and erase by key
      // throws on a null.
      if (doc.contains(collection_)) doc[collection_].erase(id);
      return true;
    });
    if (!err.empty()) resp.diagnostics.AddError("Store error", err);
  }

  // Only id is put into the state here; Terraform reads the resource after an import, and Read
  // needs no more than the ID to load the rest.
  void ImportState(const tf::Context& ctx, const tf::ImportStateRequest& req, tf::ImportStateResponse& resp) override {
    tf::ImportStatePassthroughID(ctx, tf::Path::Root("id"), req, resp);
  }

 private:
  // The values the store decides: every unknown left in the plan.
  Value Fill(Value v, const Value* prior) const {
    // Tags come back unchanged: their one computed attribute, id, is set by Create.
    if (collection_ != "items") return v;
    if (Get(v, "labels").IsUnknown()) v = With(v, "labels", Value::Set(tf::Type::String(), {}));
    if (Get(v, "ready").IsUnknown()) v = With(v, "ready", Value::Bool(true));
    if (Get(v, "settings").IsUnknown()) {
      const Value& unknown = Get(v, "settings");
      // Value::Object supplies typed nulls for level and token, which are not in the map. The
      // reference into v stays valid because the new object is complete before v is assigned.
      v = With(v, "settings", Value::Object(unknown.type(), {{"mode", Value::String("auto")}}));
    }
    if (Get(v, "revision").IsUnknown()) {
      // A prior revision of 3 gives 4; a missing or null one counts as 0 and gives 1. A revision
      // already known in the plan is left alone.
      int64_t previous = prior ? Get(*prior, "revision").AsInt64().value_or(0) : 0;
      v = With(v, "revision", Value::Int64(previous + 1));
    }
    return v;
  }

  // Replaces the whole stored object, creating the collection on first use. The result tells
  // Create and Update whether they may set the state; the error itself is already in diags.
  bool Save(const std::string& id, const Value& v, tf::Diagnostics& diags) const {
    std::string err = WithStore([&](nlohmann::json& doc) {
      doc[collection_][id] = ToJSON(v);
      return true;
    });
    if (!err.empty()) diags.AddError("Store error", err);
    return err.empty();
  }

  std::string type_;
  // Both the top-level key in the store's JSON document and the switch for behaviour: Create picks
  // the kind of ID by it, and Fill acts only on "items".
  std::string collection_;
  tf::Schema (*schema_)();
};

class ItemDataSource : public tf::DataSource {
 public:
  void Metadata(const tf::Context&, const tf::MetadataRequest&, tf::MetadataResponse& resp) override {
    resp.type_name = "tftest_item";
  }
  void Schema(const tf::Context&, const tf::SchemaRequest&, tf::SchemaResponse& resp) override {
    resp.schema = ItemDataSchema();
  }
  // Looks the item up by the configured ID in the same collection that tftest_item resources write
  // to. Unlike the resource's Read, a missing item is an error here, attached to the id attribute.
  void Read(const tf::Context&, const tf::ReadDataSourceRequest& req, tf::ReadDataSourceResponse& resp) override {
    const std::string id = Get(req.config.Raw(), "id").AsString();
    nlohmann::json found;
    std::string err = WithStore([&](nlohmann::json& doc) {
      if (doc.contains("items") && doc["items"].contains(id)) found = doc["items"][id];
      return false;
    });
    if (!err.empty()) return resp.diagnostics.AddError("Store error", err);
    if (found.is_null())
      return resp.diagnostics.AddAttributeError(tf::Path::Root("id"), "Item not found",
                                                "No item with ID " + tf::GoQuote(id) + " is in the store.");
    // Narrows the stored item to the data source's own attributes, leaving out such things as
    // secret and settings. A field missing from found comes through as JSON null.
    nlohmann::json out = {
        {"id", id}, {"name", found["name"]}, {"labels", found["labels"]}, {"enabled", found["enabled"]}};
    resp.state.SetRaw(FromJSON(out, ItemDataSchema().ObjectType()));
  }
};

class TestProvider : public tf::Provider {
 public:
  explicit TestProvider(std::string version) : version_(std::move(version)) {}
  void Metadata(const tf::Context&, tf::ProviderMetadataResponse& resp) override {
    resp.type_name = "tftest";
    resp.version = version_;
  }
  void Schema(const tf::Context&, const tf::SchemaRequest&, tf::SchemaResponse& resp) override {
    resp.schema.attributes = {tf::StringAttribute("note").Optional().Markdown("Ignored; exercises configuration.")};
  }
  // Keeps nothing from the configuration: the resources and the data source reach the store
  // through WithStore, not through the provider object.
  void Configure(const tf::Context& ctx, const tf::ProviderConfigureRequest& req,
                 tf::ProviderConfigureResponse&) override {
    tf::log::Debug(ctx, "tftest configured", {{"terraform_version", req.terraform_version}});
  }
  // One class serves both resource types, told apart by its arguments. A further collection name
  // would get "item-" IDs from Create and no filled-in values from Fill.
  std::vector<tf::ResourceFactory> Resources() override {
    return {
        [] { return std::make_unique<StoredResource>("tftest_item", "items", &ItemSchema); },
        [] { return std::make_unique<StoredResource>("tftest_tag", "tags", &TagSchema); },
    };
  }
  std::vector<tf::DataSourceFactory> DataSources() override {
    return {[] { return std::make_unique<ItemDataSource>(); }};
  }

 private:
  std::string version_;
};

// Runs before main, and ahead of this program's initialisers of default priority, as lower
// constructor priorities go first. Code called from here cannot count on those globals being
// constructed yet.
__attribute__((constructor(101))) void CheckHomeDirectory() { tf::plugin::RequireHomeDirectory(); }

}  // namespace
}  // namespace tftest

int main(int argc, char** argv) {
  // The version given to TestProvider here is what its Metadata reports.
  return tf::plugin::Main(
      argc, argv, [] { return std::make_unique<tftest::TestProvider>("0.0.1"); },
      "registry.terraform.io/kestrelon/tftest");
}
