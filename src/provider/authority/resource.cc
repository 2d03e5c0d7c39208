/*
 * Carries an authority through Terraform's operations, each reaching the platform with one API
 * call or none. Create, Read and Delete share a path: require the client that Configure stored,
 * read the model whole, make the call, and return at the first error. Create and Read then convert
 * the reply with FromApi and write the state as their last step, so a failure before it writes
 * nothing. The table from Attributes() builds the schema and drives the reads and writes, which
 * keeps them agreed on the fields.
 */
#include "provider/authority/resource.h"

#include "apiclient/v20231101/client.h"
#include "provider/authority/model.h"
#include "provider/messages/format.h"

namespace kestrelon::provider::authority {

std::unique_ptr<tf::Resource> NewResource() { return std::make_unique<Resource>(); }

void Resource::Metadata(const tf::Context& ctx, const tf::MetadataRequest& req, tf::MetadataResponse& resp) {
  (void)ctx, (void)req;
  resp.type_name = "kestrelon_authority";
}

void Resource::Schema(const tf::Context& ctx, const tf::SchemaRequest& req, tf::SchemaResponse& resp) {
  (void)ctx, (void)req;
  // Without a schema from the table, resp.schema is left untouched.
  if (auto schema = Attributes().ResourceSchema(resp.diagnostics)) resp.schema = std::move(*schema);
}

void Resource::Configure(const tf::Context& ctx, const tf::ConfigureRequest& req, tf::ConfigureResponse& resp) {
  (void)ctx;
  // With no provider data, client_ stays null and nothing is reported here; RequireClient catches
  // that at the start of Create, Read and Delete.
  calls::ConfigureClient(req.provider_data, resp.diagnostics, &client_, calls::kUnexpectedConfigureTypeSummary);
}

void Resource::Create(const tf::Context& ctx, const tf::CreateRequest& req, tf::CreateResponse& resp) {
  if (!calls::RequireClient(client_, resp.diagnostics)) return;
  Model plan;
  if (!calls::ReadModel(ctx, req.plan, Attributes().Fields(), &plan, resp.diagnostics)) return;

  auto body = ToApi(plan);
  // Appended before the error check, so warnings from a successful conversion reach the user too.
  // An error returns before any request is sent.
  resp.diagnostics.Append(body.diags);
  if (body.diags.HasError()) return;
  calls::DebugBody(ctx, body.value);

  api::Authority reply;
  // The platform assigns the id, so any non-empty one passes, while the name must equal the
  // planned one: a reply for another authority becomes a decode error and no state is written. A
  // refusal whose message names adminEmails is reported at admin_emails.
  auto outcome = calls::HandleReply(
      client_->PostAuthorities(ctx, api::PostAuthoritiesParams{}, body.value),
      {.status = 201,
       .client_error = {"Failed to create authority %q: %v", messages::QuotedSlot(plan.name), calls::kError},
       .response_error = {"Request %q received status %d: %s", calls::kRequestID, calls::kStatus, calls::kAPIMessage},
       .decode_error = {"Failed to unmarshal authority %q: %v", plan.name.ValueString(), calls::kError},
       .identity = calls::Identity{.member = "id", .also = {{"name", plan.name.ValueString()}}},
       .import_id = "<ID of the existing authority>",
       .members = {{"adminEmails", tf::Path::Root("admin_emails")}}},
      &reply, resp.diagnostics);
  if (outcome != calls::Outcome::kOk) return;

  auto state = FromApi(reply, plan);
  resp.diagnostics.Append(state.diags);
  if (state.diags.HasError()) return;
  // What the user planned stays as planned; the reply gives what the
  // platform assigns.
  Model& created = state.value;
  // Terraform rejects an apply whose result differs from a known planned value, so the reply's
  // form of these four must not reach the state. The copies have to follow FromApi, which fills
  // the same model from the reply.
  created.name = plan.name;
  created.type = plan.type;
  created.active_revocation = plan.active_revocation;
  created.admin_emails = plan.admin_emails;
  calls::Trace(ctx, "create authority %q resource", created.id.ValueString());
  calls::WriteState(ctx, resp.state, Attributes().Fields(), created, resp.diagnostics);
}

void Resource::Read(const tf::Context& ctx, const tf::ReadRequest& req, tf::ReadResponse& resp) {
  if (!calls::RequireClient(client_, resp.diagnostics)) return;
  Model prior;
  if (!calls::ReadModel(ctx, req.state, Attributes().Fields(), &prior, resp.diagnostics)) return;

  const std::string& id = prior.id.ValueString();
  api::Authority reply;
  // Here the id is known, so the reply must carry exactly that one. A reply for another id fails
  // as a decode error and the prior state stays as it was.
  auto outcome = calls::HandleReply(
      client_->GetAuthority(ctx, id, api::GetAuthorityParams{}),
      {.status = 200,
       .not_found = calls::NotFound::kGone,
       .client_error = {"Failed to read authority %q: %v", messages::QuotedSlot(prior.id), calls::kError},
       .response_error = {"Request %q received status %d: %s", calls::kRequestID, calls::kStatus, calls::kAPIMessage},
       .decode_error = {"Failed to unmarshal authority %q: %v", id, calls::kError},
       .identity = calls::Identity{"id", id}},
      &reply, resp.diagnostics);
  if (outcome == calls::Outcome::kNotFound) {
    // With the resource gone from the state, Terraform plans to create it again. This case returns
    // without an error, so it is told apart from the failures below.
    resp.state.RemoveResource(ctx);
    return;
  }
  if (outcome != calls::Outcome::kOk) return;

  // After an import the prior state holds just the id, so the platform's values come from the
  // reply, while the issuer blocks stay null.
  auto state = FromApi(reply, prior);
  resp.diagnostics.Append(state.diags);
  if (state.diags.HasError()) return;
  calls::Trace(ctx, "read authority %q resource", id);
  calls::WriteState(ctx, resp.state, Attributes().Fields(), state.value, resp.diagnostics);
}

// Never called: every attribute a configuration sets requires replacement
// and the rest are the platform's, so no plan for an authority is an update
// (the platform has no call that changes one either). Should Terraform still
// ask, the answer is an error rather than a state it did not plan.
void Resource::Update(const tf::Context& ctx, const tf::UpdateRequest& req, tf::UpdateResponse& resp) {
  (void)ctx, (void)req;
  resp.diagnostics.AddError("Update not supported", "All changes require replacement");
}

void Resource::Delete(const tf::Context& ctx, const tf::DeleteRequest& req, tf::DeleteResponse& resp) {
  if (!calls::RequireClient(client_, resp.diagnostics)) return;
  Model state;
  if (!calls::ReadModel(ctx, req.state, Attributes().Fields(), &state, resp.diagnostics)) return;

  // There is no reply body to decode, so CheckReply is enough. Success is 204 alone: also_ok and
  // not_found keep their defaults, so a 404 is reported as an error like other statuses. The
  // outcome can be dropped because a failure is already in the diagnostics.
  calls::CheckReply(client_->DeleteAuthority(ctx, state.id.ValueString(), api::DeleteAuthorityParams{}),
                    {.status = 204,
                     .client_error = {"Failed to delete authority %s: %v", state.id.Display(), calls::kError},
                     .response_error = {"Request %q received status %d deleting authority %s: %s", calls::kRequestID,
                                        calls::kStatus, state.id.Display(), calls::kAPIMessage}},
                    resp.diagnostics);
}

void Resource::ImportState(const tf::Context& ctx, const tf::ImportStateRequest& req, tf::ImportStateResponse& resp) {
  // Stores the given ID as it is, without an API call or a client. The Read that Terraform runs
  // after an import looks the authority up and fills in the rest.
  tf::ImportStatePassthroughID(ctx, tf::Path::Root("id"), req, resp);
}

}  // namespace kestrelon::provider::authority
