#include "provider/attestation_authority/resource.h"

#include "apiclient/v20231101/client.h"
#include "provider/attestation_authority/model.h"

namespace kestrelon::provider::attestation_authority {

std::unique_ptr<tf::Resource> NewResource() { return std::make_unique<Resource>(); }

void Resource::Metadata(const tf::Context& ctx, const tf::MetadataRequest& req, tf::MetadataResponse& resp) {
  (void)ctx, (void)req;
  resp.type_name = "kestrelon_attestation_authority";
}

void Resource::Schema(const tf::Context& ctx, const tf::SchemaRequest& req, tf::SchemaResponse& resp) {
  (void)ctx, (void)req;
  if (auto schema = Attributes().ResourceSchema(resp.diagnostics)) resp.schema = std::move(*schema);
}

void Resource::Configure(const tf::Context& ctx, const tf::ConfigureRequest& req, tf::ConfigureResponse& resp) {
  (void)ctx;
  utils::ConfigureClient(req.provider_data, resp.diagnostics, &client_);
}

void Resource::Create(const tf::Context& ctx, const tf::CreateRequest& req, tf::CreateResponse& resp) {
  if (!utils::RequireClient(client_, resp.diagnostics)) return;
  Model plan;
  if (!utils::ReadModel(ctx, req.plan, Attributes().Fields(), &plan, resp.diagnostics)) return;

  api::AttestationAuthority body = ToApi(plan).value;
  utils::TraceBody(ctx, body);

  const std::string& name = plan.Name.ValueString();
  api::AttestationAuthority reply;
  auto outcome =
      utils::HandleReply(client_->PostAttestationAuthorities(ctx, api::PostAttestationAuthoritiesParams{}, body),
                         {.status = 201,
                          .client_error = {"Failed to create attestation authority %q: %v", name, utils::kError},
                          .response_error = {"Received status %d creating attestation authority %q: %s", utils::kStatus,
                                             name, utils::kAPIMessage},
                          .decode_error = {"Failed to unmarshal attestation authority %q: %v", name, utils::kError},
                          .identity = utils::Identity{.member = "id", .also = {{"name", name}}},
                          .import_id = "<ID of the existing attestation authority>"},
                         &reply, resp.diagnostics);
  if (outcome != utils::Outcome::kOk) return;

  auto state = FromApi(reply, plan);
  resp.diagnostics.Append(state.diags);
  if (state.diags.HasError()) return;
  utils::Trace(ctx, "create attestation authority %q resource", name);
  utils::WriteState(ctx, resp.state, Attributes().Fields(), state.value, resp.diagnostics);
}

void Resource::Read(const tf::Context& ctx, const tf::ReadRequest& req, tf::ReadResponse& resp) {
  if (!utils::RequireClient(client_, resp.diagnostics)) return;
  Model prior;
  if (!utils::ReadModel(ctx, req.state, Attributes().Fields(), &prior, resp.diagnostics)) return;

  const std::string& id = prior.ID.ValueString();
  api::AttestationAuthority reply;
  auto outcome =
      utils::HandleReply(client_->GetAttestationAuthority(ctx, id, api::GetAttestationAuthorityParams{}),
                         {.status = 200,
                          .not_found = utils::NotFound::kGone,
                          .client_error = {"Failed to read attestation authority %q: %v", id, utils::kError},
                          .response_error = {"Request %q received status %d reading attestation authority %q: %s",
                                             utils::kRequestID, utils::kStatus, id, utils::kAPIMessage},
                          .decode_error = {"Failed to unmarshal attestation authority %q: %v", id, utils::kError},
                          .identity = utils::Identity{"id", id}},
                         &reply, resp.diagnostics);
  if (outcome == utils::Outcome::kNotFound) {
    resp.state.RemoveResource(ctx);
    return;
  }
  if (outcome != utils::Outcome::kOk) return;

  auto state = FromApi(reply, prior);
  resp.diagnostics.Append(state.diags);
  if (state.diags.HasError()) return;
  utils::Trace(ctx, "read aa %q resource", id);
  utils::WriteState(ctx, resp.state, Attributes().Fields(), state.value, resp.diagnostics);
}

// Every configurable attribute forces replacement and the computed ones keep
// their state values, so there is never anything to change in place.
void Resource::Update(const tf::Context& ctx, const tf::UpdateRequest& req, tf::UpdateResponse& resp) {
  (void)ctx, (void)req, (void)resp;
}

void Resource::Delete(const tf::Context& ctx, const tf::DeleteRequest& req, tf::DeleteResponse& resp) {
  if (!utils::RequireClient(client_, resp.diagnostics)) return;
  Model state;
  if (!utils::ReadModel(ctx, req.state, Attributes().Fields(), &state, resp.diagnostics)) return;

  const std::string& id = state.ID.ValueString();
  utils::CheckReply(client_->DeleteAttestationAuthority(ctx, id, api::DeleteAttestationAuthorityParams{}),
                    {.status = 204,
                     .client_error = {"Failed to delete attestation authority %s: %v", id, utils::kError},
                     .response_error = {"Received status %d deleting attestation authority %s: %s", utils::kStatus, id,
                                        utils::kAPIMessage}},
                    resp.diagnostics);
}

void Resource::ImportState(const tf::Context& ctx, const tf::ImportStateRequest& req, tf::ImportStateResponse& resp) {
  tf::ImportStatePassthroughID(ctx, tf::Path::Root("id"), req, resp);
}

}  // namespace kestrelon::provider::attestation_authority
