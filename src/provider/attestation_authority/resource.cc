/*
 * Manages an attestation authority through create, read, delete and import; there is no in-place
 * update. Configure stores the client that Create, Read and Delete each check for first. Those
 * methods load the plan or state into a Model through the shared attribute table, make one API
 * call and stop on a failed outcome. Create and Read then turn the reply into new state, using the
 * plan or the old state to settle values the reply leaves empty.
 */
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
  // On failure the reason is in resp.diagnostics and resp.schema is left as it was.
  if (auto schema = Attributes().ResourceSchema(resp.diagnostics)) resp.schema = std::move(*schema);
}

void Resource::Configure(const tf::Context& ctx, const tf::ConfigureRequest& req, tf::ConfigureResponse& resp) {
  (void)ctx;
  calls::ConfigureClient(req.provider_data, resp.diagnostics, &client_);
}

void Resource::Create(const tf::Context& ctx, const tf::CreateRequest& req, tf::CreateResponse& resp) {
  if (!calls::RequireClient(client_, resp.diagnostics)) return;
  Model plan;
  if (!calls::ReadModel(ctx, req.plan, Attributes().Fields(), &plan, resp.diagnostics)) return;

  // ToApi returns an empty diagnostics list, so taking only the value loses nothing; a conversion
  // that can fail would need its diagnostics appended here.
  api::AttestationAuthority body = ToApi(plan).value;
  calls::TraceBody(ctx, body);

  // Refers into plan, which has to stay alive and unchanged while the messages and the trace use
  // it.
  const std::string& name = plan.name.ValueString();
  api::AttestationAuthority reply;
  // Creation counts as done on 201, not 200. The id is not known before the reply, so the identity
  // names the member "id" without a value and adds the planned name, whereas Read passes the id it
  // already has.
  auto outcome =
      calls::HandleReply(client_->PostAttestationAuthorities(ctx, api::PostAttestationAuthoritiesParams{}, body),
                         {.status = 201,
                          .client_error = {"Failed to create attestation authority %q: %v", name, calls::kError},
                          .response_error = {"Received status %d creating attestation authority %q: %s", calls::kStatus,
                                             name, calls::kAPIMessage},
                          .decode_error = {"Failed to unmarshal attestation authority %q: %v", name, calls::kError},
                          .identity = calls::Identity{.member = "id", .also = {{"name", name}}},
                          .import_id = "<ID of the existing attestation authority>"},
                         &reply, resp.diagnostics);
  if (outcome != calls::Outcome::kOk) return;

  // The plan serves as the prior value because Terraform rejects an applied value that differs
  // from a known planned one. If attestor_intermediates is planned as null and the reply has it
  // empty or absent, the state keeps null, not "".
  auto state = FromApi(reply, plan);
  resp.diagnostics.Append(state.diags);
  if (state.diags.HasError()) return;
  calls::Trace(ctx, "create attestation authority %q resource", name);
  calls::WriteState(ctx, resp.state, Attributes().Fields(), state.value, resp.diagnostics);
}

void Resource::Read(const tf::Context& ctx, const tf::ReadRequest& req, tf::ReadResponse& resp) {
  if (!calls::RequireClient(client_, resp.diagnostics)) return;
  Model prior;
  if (!calls::ReadModel(ctx, req.state, Attributes().Fields(), &prior, resp.diagnostics)) return;

  const std::string& id = prior.id.ValueString();
  api::AttestationAuthority reply;
  // kGone makes a missing authority a separate outcome, handled below, instead of leaving it among
  // the failures.
  auto outcome =
      calls::HandleReply(client_->GetAttestationAuthority(ctx, id, api::GetAttestationAuthorityParams{}),
                         {.status = 200,
                          .not_found = calls::NotFound::kGone,
                          .client_error = {"Failed to read attestation authority %q: %v", id, calls::kError},
                          .response_error = {"Request %q received status %d reading attestation authority %q: %s",
                                             calls::kRequestID, calls::kStatus, id, calls::kAPIMessage},
                          .decode_error = {"Failed to unmarshal attestation authority %q: %v", id, calls::kError},
                          .identity = calls::Identity{"id", id}},
                         &reply, resp.diagnostics);
  // Has to come before the general check, which would return with the old state still in place.
  // Removing the resource lets the next plan propose creating it again.
  if (outcome == calls::Outcome::kNotFound) {
    resp.state.RemoveResource(ctx);
    return;
  }
  if (outcome != calls::Outcome::kOk) return;

  // The old state is the prior here. If it holds "x" for attestor_intermediates and the reply has
  // none, the new state gets null, so the change shows up as drift; an old null or "" stays as it
  // is.
  auto state = FromApi(reply, prior);
  resp.diagnostics.Append(state.diags);
  if (state.diags.HasError()) return;
  calls::Trace(ctx, "read aa %q resource", id);
  calls::WriteState(ctx, resp.state, Attributes().Fields(), state.value, resp.diagnostics);
}

// Every configurable attribute forces replacement and the computed ones keep
// their state values, so there is never anything to change in place.
void Resource::Update(const tf::Context& ctx, const tf::UpdateRequest& req, tf::UpdateResponse& resp) {
  (void)ctx, (void)req, (void)resp;
}

void Resource::Delete(const tf::Context& ctx, const tf::DeleteRequest& req, tf::DeleteResponse& resp) {
  if (!calls::RequireClient(client_, resp.diagnostics)) return;
  Model state;
  if (!calls::ReadModel(ctx, req.state, Attributes().Fields(), &state, resp.diagnostics)) return;

  const std::string& id = state.id.ValueString();
  // No reply record is decoded, so there is only a status to check, 204, and no decode_error. The
  // id is formatted with %s here and so appears without the quotes that %q adds in Read.
  calls::CheckReply(client_->DeleteAttestationAuthority(ctx, id, api::DeleteAttestationAuthorityParams{}),
                    {.status = 204,
                     .client_error = {"Failed to delete attestation authority %s: %v", id, calls::kError},
                     .response_error = {"Received status %d deleting attestation authority %s: %s", calls::kStatus, id,
                                        calls::kAPIMessage}},
                    resp.diagnostics);
}

void Resource::ImportState(const tf::Context& ctx, const tf::ImportStateRequest& req, tf::ImportStateResponse& resp) {
  // Only the id is set; Terraform then calls Read, which fetches the rest. The other members are
  // null in that first prior state, so an empty attestor_intermediates in the reply is stored as
  // null.
  tf::ImportStatePassthroughID(ctx, tf::Path::Root("id"), req, resp);
}

}  // namespace kestrelon::provider::attestation_authority
