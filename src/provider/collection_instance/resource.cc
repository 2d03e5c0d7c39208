#include "provider/collection_instance/resource.h"

#include "apiclient/v20231101/client.h"
#include "provider/collection_instance/model.h"
#include "provider/utils/describe.h"

namespace kestrelon::provider::collection_instance {

namespace {

constexpr const char* kSlugNote =
    "\nThe collection will be created implicitly if it does not exist.\n"
    "If creating this collection with a kestrelon_collection resource in the same config you MUST use depends_on "
    "to avoid race conditions.";

}  // namespace

std::unique_ptr<tf::Resource> NewResource() { return std::make_unique<Resource>(); }

void Resource::Metadata(const tf::Context& ctx, const tf::MetadataRequest& req, tf::MetadataResponse& resp) {
  (void)ctx, (void)req;
  resp.type_name = "kestrelon_collection_instance";
}

void Resource::Schema(const tf::Context& ctx, const tf::SchemaRequest& req, tf::SchemaResponse& resp) {
  (void)ctx, (void)req;
  auto described = utils::DescribeOrDiagnose("collectionInstance", resp.diagnostics);
  if (!described) return;
  const utils::Description& c = *described;

  tf::Schema schema;
  schema.markdown_description = c.description;
  schema.attributes = {
      tf::StringAttribute("id").Required().RequiresReplace().Markdown(c.Prop("id")),
      tf::StringAttribute("collection_slug")
          .Required()
          .RequiresReplace()
          .Markdown(c.Prop("collectionSlug") + kSlugNote),
      tf::StringAttribute("data").Required().Markdown(c.Prop("data")),
      tf::StringAttribute("out_data")
          .Computed()
          .Markdown("The instance data stored after any modifications made server-side. If the instance belongs to "
                    "a device collection a host ID attribute will be added to the data."),
      tf::StringAttribute("created_at").Computed().UseStateForUnknown().Markdown(c.Prop("createdAt")),
      tf::StringAttribute("updated_at").Computed().Markdown(c.Prop("updatedAt")),
  };
  resp.schema = std::move(schema);
}

void Resource::Configure(const tf::Context& ctx, const tf::ConfigureRequest& req, tf::ConfigureResponse& resp) {
  (void)ctx;
  utils::ConfigureClient(req.provider_data, resp.diagnostics, &client_);
}

// Create and Update are the same put; they differ only in their texts and in
// whether the body is logged.
void Resource::ValidateConfig(const tf::Context& ctx, const tf::ValidateConfigRequest& req,
                              tf::ValidateConfigResponse& resp) {
  Model config;
  if (req.config.GetAttribute(ctx, tf::Path::Root("data"), &config.Data).HasError() || !config.Data.IsKnown()) return;
  (void)toAPI(config, resp.diagnostics);
}

void Resource::Create(const tf::Context& ctx, const tf::CreateRequest& req, tf::CreateResponse& resp) {
  put(ctx, req.plan, /*creating=*/true, resp.state, resp.diagnostics);
}

void Resource::Update(const tf::Context& ctx, const tf::UpdateRequest& req, tf::UpdateResponse& resp) {
  put(ctx, req.plan, /*creating=*/false, resp.state, resp.diagnostics);
}

void Resource::put(const tf::Context& ctx, const tf::Plan& planned, bool creating, tf::State& out,
                   tf::Diagnostics& diags) {
  if (!utils::RequireClient(client_, diags)) return;
  Model plan;
  if (!utils::ReadModel(ctx, planned, ModelFields(), &plan, diags)) return;

  tf::Diagnostics parsed;
  api::PutCollectionInstanceJSONRequestBody body = toAPI(plan, parsed);
  diags.Append(parsed);
  if (parsed.HasError()) return;
  if (creating) utils::TraceBody(ctx, body);

  const std::string& slug = plan.CollectionSlug.ValueString();
  const std::string& id = plan.ID.ValueString();
  api::CollectionInstance reply;
  auto outcome = utils::HandleReply(
      client_->PutCollectionInstance(ctx, slug, id, api::PutCollectionInstanceParams{}, body),
      {.status = 200,
       .client_error = {creating ? "Failed to create collection instance %s/%s: %v"
                                 : "Failed to update collection instance %s/%s: %v",
                        slug, id, utils::kError},
       .response_error = {"Request %q received status %d: %s", utils::kRequestID, utils::kStatus, utils::kAPIMessage},
       .decode_error = {"Failed to unmarshal collection instance %s/%s: %v", slug, id, utils::kError},
       .identity = utils::Identity{"id", id}},
      &reply, diags);
  if (outcome != utils::Outcome::kOk) return;

  Model state;
  tf::Diagnostics converted = fromAPI(ctx, slug, reply, planned, &state);
  diags.Append(converted);
  if (converted.HasError()) return;
  utils::Trace(ctx,
               creating ? "create collection instance %s/%s resource" : "update collection instance %s/%s resource",
               slug, id);
  utils::WriteState(ctx, out, ModelFields(), state, diags);
}

void Resource::Read(const tf::Context& ctx, const tf::ReadRequest& req, tf::ReadResponse& resp) {
  if (!utils::RequireClient(client_, resp.diagnostics)) return;
  Model prior;
  if (!utils::ReadModel(ctx, req.state, ModelFields(), &prior, resp.diagnostics)) return;

  const std::string& slug = prior.CollectionSlug.ValueString();
  const std::string& id = prior.ID.ValueString();
  api::CollectionInstance reply;
  auto outcome = utils::HandleReply(
      client_->GetCollectionInstance(ctx, slug, id, api::GetCollectionInstanceParams{}),
      {.status = 200,
       .not_found = utils::NotFound::kGone,
       .client_error = {"Failed to read collection instance %s/%s: %v", slug, id, utils::kError},
       .response_error = {"Request %q received status %d reading collection instance %s/%s: %s", utils::kRequestID,
                          utils::kStatus, slug, id, utils::kAPIMessage},
       .decode_error = {"Failed to unmarshal collection instance %s/%s: %v", slug, id, utils::kError},
       .identity = utils::Identity{"id", id}},
      &reply, resp.diagnostics);
  if (outcome == utils::Outcome::kNotFound) {
    resp.state.RemoveResource(ctx);
    return;
  }
  if (outcome != utils::Outcome::kOk) return;

  Model state;
  tf::Diagnostics converted = fromAPI(ctx, slug, reply, req.state, &state);
  if (converted.HasError()) {
    resp.diagnostics.Append(converted);
    return;
  }
  utils::Trace(ctx, "read collection resource %s/%s", slug, id);
  utils::WriteState(ctx, resp.state, ModelFields(), state, resp.diagnostics);
}

void Resource::Delete(const tf::Context& ctx, const tf::DeleteRequest& req, tf::DeleteResponse& resp) {
  if (!utils::RequireClient(client_, resp.diagnostics)) return;
  Model state;
  if (!utils::ReadModel(ctx, req.state, ModelFields(), &state, resp.diagnostics)) return;

  const std::string& slug = state.CollectionSlug.ValueString();
  const std::string& id = state.ID.ValueString();
  utils::CheckReply(client_->DeleteCollectionInstance(ctx, slug, id, api::DeleteCollectionInstanceParams{}),
                    {.status = 204,
                     .client_error = {"Failed to delete collection instance %s/%s: %v", slug, id, utils::kError},
                     .response_error = {"Request %q received status %d deleting collection instance %s/%s: %s",
                                        utils::kRequestID, utils::kStatus, slug, id, utils::kAPIMessage}},
                    resp.diagnostics);
}

// "<collection_slug>/<id>"; an ID holding "/" therefore cannot be imported.
void Resource::ImportState(const tf::Context& ctx, const tf::ImportStateRequest& req, tf::ImportStateResponse& resp) {
  std::vector<std::string> parts = utils::SplitImportID(req.id);
  if (parts.size() != 2) {
    resp.diagnostics.AddError("Invalid import ID", "Import ID must be \"<collection_slug>/<id>\"");
    return;
  }
  resp.diagnostics.Append(resp.state.SetAttribute(ctx, tf::Path::Root("collection_slug"), tf::Value::String(parts[0])));
  resp.diagnostics.Append(resp.state.SetAttribute(ctx, tf::Path::Root("id"), tf::Value::String(parts[1])));
}

}  // namespace kestrelon::provider::collection_instance
