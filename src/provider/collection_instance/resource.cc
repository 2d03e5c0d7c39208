/*
 * Carries one collection instance through validation, put, read, delete and import. Create and
 * Update share Put, which parses the planned JSON, sends it and stores the converted reply; Read
 * runs the same conversion against the prior state. Configure has to fill client_ before the
 * methods that call the API, and each of those checks it first. ImportState sets just the slug and
 * the ID, the two values Read needs to address the instance.
 */
#include "provider/collection_instance/resource.h"

#include "apiclient/v20231101/client.h"
#include "provider/collection_instance/model.h"

namespace kestrelon::provider::collection_instance {

std::unique_ptr<tf::Resource> NewResource() { return std::make_unique<Resource>(); }

void Resource::Metadata(const tf::Context& ctx, const tf::MetadataRequest& req, tf::MetadataResponse& resp) {
  (void)ctx, (void)req;
  resp.type_name = "kestrelon_collection_instance";
}

void Resource::Schema(const tf::Context& ctx, const tf::SchemaRequest& req, tf::SchemaResponse& resp) {
  (void)ctx, (void)req;
  // The schema is moved over only when the table yields one; otherwise resp.schema stays as it was
  // passed in.
  if (auto schema = Attributes().ResourceSchema(resp.diagnostics)) resp.schema = std::move(*schema);
}

void Resource::Configure(const tf::Context& ctx, const tf::ConfigureRequest& req, tf::ConfigureResponse& resp) {
  (void)ctx;
  calls::ConfigureClient(req.provider_data, resp.diagnostics, &client_);
}

// Create and Update are the same put; they differ only in their texts and in
// whether the body is logged.
void Resource::ValidateConfig(const tf::Context& ctx, const tf::ValidateConfigRequest& req,
                              tf::ValidateConfigResponse& resp) {
  // One member is enough here: ToApi looks at nothing but data.
  Model config;
  // A value computed from another resource can still be unknown at this stage and has no text to
  // parse, so it passes here and is parsed in Put.
  if (req.config.GetAttribute(ctx, tf::Path::Root("data"), &config.data).HasError() || !config.data.IsKnown()) return;
  // The converted body is thrown away. Using ToApi for the check means bad JSON gives the same
  // error here as it would during an apply.
  resp.diagnostics.Append(ToApi(config).diags);
}

void Resource::Create(const tf::Context& ctx, const tf::CreateRequest& req, tf::CreateResponse& resp) {
  Put(ctx, req.plan, /*creating=*/true, resp.state, resp.diagnostics);
}

void Resource::Update(const tf::Context& ctx, const tf::UpdateRequest& req, tf::UpdateResponse& resp) {
  Put(ctx, req.plan, /*creating=*/false, resp.state, resp.diagnostics);
}

void Resource::Put(const tf::Context& ctx, const tf::Plan& planned, bool creating, tf::State& out,
                   tf::Diagnostics& diags) {
  if (!calls::RequireClient(client_, diags)) return;
  Model plan;
  if (!calls::ReadModel(ctx, planned, Attributes().Fields(), &plan, diags)) return;

  // Parsed before the request is made, so a text such as {"a": ends the call with nothing sent.
  auto body = ToApi(plan);
  diags.Append(body.diags);
  if (body.diags.HasError()) return;
  if (creating) calls::TraceBody(ctx, body.value);

  const std::string& slug = plan.collection_slug.ValueString();
  const std::string& id = plan.id.ValueString();
  api::CollectionInstance reply;
  auto outcome = calls::HandleReply(
      client_->PutCollectionInstance(ctx, slug, id, api::PutCollectionInstanceParams{}, body.value),
      {.status = 200,
       .client_error = {creating ? "Failed to create collection instance %s/%s: %v"
                                 : "Failed to update collection instance %s/%s: %v",
                        slug, id, calls::kError},
       .response_error = {"Request %q received status %d: %s", calls::kRequestID, calls::kStatus, calls::kAPIMessage},
       .decode_error = {"Failed to unmarshal collection instance %s/%s: %v", slug, id, calls::kError},
       .identity = calls::Identity{"id", id}},
      &reply, diags);
  // From here on the server has accepted the put and its reply has been decoded.
  if (outcome != calls::Outcome::kOk) return;

  // The plan serves as the prior, so data enters the state exactly as planned. Terraform rejects
  // an apply that returns another value for a configured attribute; what the server made of the
  // data shows in out_data instead.
  auto state = FromApi(reply, plan);
  diags.Append(state.diags);
  // Returning here leaves the state unwritten although the put itself has succeeded.
  if (state.diags.HasError()) return;
  calls::Trace(ctx,
               creating ? "create collection instance %s/%s resource" : "update collection instance %s/%s resource",
               slug, id);
  calls::WriteState(ctx, out, Attributes().Fields(), state.value, diags);
}

void Resource::Read(const tf::Context& ctx, const tf::ReadRequest& req, tf::ReadResponse& resp) {
  if (!calls::RequireClient(client_, resp.diagnostics)) return;
  Model prior;
  if (!calls::ReadModel(ctx, req.state, Attributes().Fields(), &prior, resp.diagnostics)) return;

  const std::string& slug = prior.collection_slug.ValueString();
  const std::string& id = prior.id.ValueString();
  api::CollectionInstance reply;
  auto outcome = calls::HandleReply(
      client_->GetCollectionInstance(ctx, slug, id, api::GetCollectionInstanceParams{}),
      {.status = 200,
       .not_found = calls::NotFound::kGone,
       .client_error = {"Failed to read collection instance %s/%s: %v", slug, id, calls::kError},
       .response_error = {"Request %q received status %d reading collection instance %s/%s: %s", calls::kRequestID,
                          calls::kStatus, slug, id, calls::kAPIMessage},
       .decode_error = {"Failed to unmarshal collection instance %s/%s: %v", slug, id, calls::kError},
       .identity = calls::Identity{"id", id}},
      &reply, resp.diagnostics);
  // The kGone choice above gives a missing instance an outcome of its own. It is dropped from the
  // state without an error, so the next plan proposes to create it again.
  if (outcome == calls::Outcome::kNotFound) {
    resp.state.RemoveResource(ctx);
    return;
  }
  if (outcome != calls::Outcome::kOk) return;

  // The prior state supplies data, so a change made on the server reaches out_data and not data.
  // After an import the prior data is null, and FromApi fills both from the reply.
  auto state = FromApi(reply, prior);
  resp.diagnostics.Append(state.diags);
  if (state.diags.HasError()) return;
  calls::Trace(ctx, "read collection resource %s/%s", slug, id);
  calls::WriteState(ctx, resp.state, Attributes().Fields(), state.value, resp.diagnostics);
}

void Resource::Delete(const tf::Context& ctx, const tf::DeleteRequest& req, tf::DeleteResponse& resp) {
  if (!calls::RequireClient(client_, resp.diagnostics)) return;
  Model state;
  if (!calls::ReadModel(ctx, req.state, Attributes().Fields(), &state, resp.diagnostics)) return;

  const std::string& slug = state.collection_slug.ValueString();
  const std::string& id = state.id.ValueString();
  // Success is 204, which has no body, so the reply is only checked: there is no record to fill
  // and no decode error to word.
  calls::CheckReply(client_->DeleteCollectionInstance(ctx, slug, id, api::DeleteCollectionInstanceParams{}),
                    {.status = 204,
                     .client_error = {"Failed to delete collection instance %s/%s: %v", slug, id, calls::kError},
                     .response_error = {"Request %q received status %d deleting collection instance %s/%s: %s",
                                        calls::kRequestID, calls::kStatus, slug, id, calls::kAPIMessage}},
                    resp.diagnostics);
}

// "<collection_slug>/<id>"; an ID holding "/" therefore cannot be imported.
void Resource::ImportState(const tf::Context& ctx, const tf::ImportStateRequest& req, tf::ImportStateResponse& resp) {
  std::vector<std::string> parts = calls::SplitImportID(req.id);
  // For example, "laptops/42" gives the slug "laptops" and the ID "42", while "laptops" or "a/b/c"
  // is refused before anything is set.
  if (parts.size() != 2) {
    resp.diagnostics.AddError("Invalid import ID", "Import ID must be \"<collection_slug>/<id>\"");
    return;
  }
  // The other attributes stay null until the read that Terraform runs after an import, which finds
  // the instance by these two.
  resp.diagnostics.Append(resp.state.SetAttribute(ctx, tf::Path::Root("collection_slug"), tf::Value::String(parts[0])));
  resp.diagnostics.Append(resp.state.SetAttribute(ctx, tf::Path::Root("id"), tf::Value::String(parts[1])));
}

}  // namespace kestrelon::provider::collection_instance
