/*
 * Carries out the life cycle of a webhook resource: create, read, delete, import and the checks on
 * its configuration. Configure must have stored a client before Create, Read or Delete can go on.
 * Those methods decode a Model through the shared attribute table, send the request, and let the
 * calls helpers judge the reply and fill the diagnostics. Create and Read then pass the reply
 * through FromApi together with the earlier values, since credentials never come back from the
 * platform. ImportState only seeds the state with the path values and leaves the rest to the next
 * Read.
 */
#include "provider/webhook/resource.h"

#include "apiclient/v20231101/client.h"
#include "provider/attributes/write_only.h"
#include "provider/messages/format.h"
#include "provider/webhook/model.h"

namespace kestrelon::provider::webhook {

std::unique_ptr<tf::Resource> NewResource() { return std::make_unique<Resource>(); }

void Resource::Metadata(const tf::Context& ctx, const tf::MetadataRequest& req, tf::MetadataResponse& resp) {
  (void)ctx, (void)req;
  resp.type_name = "kestrelon_provisioner_webhook";
}

void Resource::Schema(const tf::Context& ctx, const tf::SchemaRequest& req, tf::SchemaResponse& resp) {
  (void)ctx, (void)req;
  if (auto schema = Attributes().ResourceSchema(resp.diagnostics)) resp.schema = std::move(*schema);
}

void Resource::Configure(const tf::Context& ctx, const tf::ConfigureRequest& req, tf::ConfigureResponse& resp) {
  (void)ctx;
  calls::ConfigureClient(req.provider_data, resp.diagnostics, &client_);
}

// Two models are in play: `sent` holds the write-only credentials and is used for the request body
// alone, while `plan` is used for the path, the messages and the new state.
void Resource::Create(const tf::Context& ctx, const tf::CreateRequest& req, tf::CreateResponse& resp) {
  if (!calls::RequireClient(client_, resp.diagnostics)) return;
  Model plan;
  if (!calls::ReadModel(ctx, req.plan, Attributes().Fields(), &plan, resp.diagnostics)) return;
  // The write-only credentials are in the configuration alone; they are
  // sent, and the state keeps the plan's nulls.
  Model sent = plan;
  attributes::ReadWriteOnly(ctx, req.config, tf::Path::Root("bearer_token_wo"), &sent.bearer_token_wo,
                            resp.diagnostics);
  // Without a basic_auth block there is no member to read the password into, so the lookup is
  // skipped.
  if (sent.basic_auth)
    attributes::ReadWriteOnly(ctx, req.config, tf::Path::Root("basic_auth").AtName("password_wo"),
                              &sent.basic_auth->password_wo, resp.diagnostics);
  // Checked once after both lookups, so errors from either credential are reported together and
  // nothing is sent with one missing.
  if (resp.diagnostics.HasError()) return;

  api::ProvisionerWebhook body = ToApi(sent).value;
  // Traced before the request goes out, so the body is on record even when the call fails; the
  // members that hold credentials are left out.
  calls::TraceBody(ctx, body, SecretMembers());

  // The reply must be the new webhook: an id the platform assigned, and the name.
  const calls::Message decode_error{"Failed to unmarshal webhook %q: %v", plan.name.ValueString(), calls::kError};
  auto result = client_->PostWebhooks(ctx, plan.authority_id.ValueString(), plan.provisioner_id.ValueString(),
                                      api::PostWebhooksParams{}, body);
  api::ProvisionerWebhook reply;
  // Only a 201 counts as success. The import ID is put together in the form that ParseImportID
  // takes apart, authority first and name last, so the two must change together.
  auto outcome = calls::HandleReply(
      result,
      {.status = 201,
       .client_error = {"Failed to create webhook %q: %v", messages::QuotedSlot(plan.name), calls::kError},
       .response_error = {"Request %q received status %d: %s", calls::kRequestID, calls::kStatus, calls::kAPIMessage},
       .decode_error = decode_error,
       .identity = calls::Identity{"id", "", {{"name", plan.name.ValueString()}}},
       .import_id =
           plan.authority_id.ValueString() + "/" + plan.provisioner_id.ValueString() + "/" + plan.name.ValueString()},
      &reply, resp.diagnostics);
  if (outcome != calls::Outcome::kOk) return;

  // The prior must be `plan`, not `sent`: FromApi copies basic_auth whole, so `sent` would carry
  // password_wo into the state.
  auto state = FromApi(reply, plan);
  resp.diagnostics.Append(state.diags);
  if (state.diags.HasError()) return;
  calls::Trace(ctx, "create webhook %q resource", plan.id.ValueString());
  calls::WriteState(ctx, resp.state, Attributes().Fields(), state.value, resp.diagnostics);
}

// A refresh: the prior state supplies both the request path and the values that the reply does not
// hold.
void Resource::Read(const tf::Context& ctx, const tf::ReadRequest& req, tf::ReadResponse& resp) {
  if (!calls::RequireClient(client_, resp.diagnostics)) return;
  Model prior;
  if (!calls::ReadModel(ctx, req.state, Attributes().Fields(), &prior, resp.diagnostics)) return;

  const std::string id = prior.id.Display();
  const calls::Message decode_error{"Failed to unmarshal webhook %s: %v", id, calls::kError};
  // Right after an import the id is empty, so this path goes by name, and IdentityOf below then
  // asks for that name in the reply.
  const WebhookPath path = ResourcePath(prior);
  auto result = client_->GetWebhook(ctx, path.authority_id, path.provisioner_id, path.key, api::GetWebhookParams{});
  api::ProvisionerWebhook reply;
  auto outcome = calls::HandleReply(result,
                                    {.status = 200,
                                     .not_found = calls::NotFound::kGone,
                                     .client_error = {"Failed to read webhook %s: %v", id, calls::kError},
                                     .response_error = {"Request %q received status %d reading webhook %s: %s",
                                                        calls::kRequestID, calls::kStatus, id, calls::kAPIMessage},
                                     .decode_error = decode_error,
                                     .identity = IdentityOf(path)},
                                    &reply, resp.diagnostics);
  // A webhook that no longer exists is not an error here. Dropping it from the state lets the next
  // plan propose to create it again.
  if (outcome == calls::Outcome::kNotFound) {
    resp.state.RemoveResource(ctx);
    return;
  }
  if (outcome != calls::Outcome::kOk) return;

  // Passing the prior state keeps the credentials, the collection slug and an external webhook's
  // secret; with an empty model a refresh would erase them.
  auto state = FromApi(reply, prior);
  resp.diagnostics.Append(state.diags);
  if (state.diags.HasError()) return;
  calls::Trace(ctx, "read webhook %q resource", path.key);
  calls::WriteState(ctx, resp.state, Attributes().Fields(), state.value, resp.diagnostics);
}

// Every attribute a configuration sets forces a replacement, so a plan never
// asks for an update; the framework records the planned values.
void Resource::Update(const tf::Context& ctx, const tf::UpdateRequest& req, tf::UpdateResponse& resp) {
  (void)ctx, (void)req, (void)resp;
}

// Success is a 204, which has no body, so there is no record to decode and no identity to compare.
// Failures end up in the diagnostics.
void Resource::Delete(const tf::Context& ctx, const tf::DeleteRequest& req, tf::DeleteResponse& resp) {
  if (!calls::RequireClient(client_, resp.diagnostics)) return;
  Model state;
  if (!calls::ReadModel(ctx, req.state, Attributes().Fields(), &state, resp.diagnostics)) return;

  const std::string id = state.id.Display();
  const WebhookPath path = ResourcePath(state);
  calls::CheckReply(
      client_->DeleteWebhook(ctx, path.authority_id, path.provisioner_id, path.key, api::DeleteWebhookParams{}),
      {.status = 204,
       .client_error = {"Failed to delete webhook %s: %v", id, calls::kError},
       .response_error = {"Request %q received status %d deleting webhook %s: %s", calls::kRequestID, calls::kStatus,
                          id, calls::kAPIMessage}},
      resp.diagnostics);
}

// "<authority_id>/<provisioner_id>/<name>": the id stays empty, so the Read
// that follows looks the webhook up by its name and takes the id from the
// reply. The ID is checked before anything is written.
void Resource::ImportState(const tf::Context& ctx, const tf::ImportStateRequest& req, tf::ImportStateResponse& resp) {
  ParsedImportID parsed = ParseImportID(req.id);
  if (!parsed.id) {
    resp.diagnostics.AddError("Invalid import ID", parsed.error);
    return;
  }
  // The reference points into `parsed`, which lives to the end of the method, and is taken only
  // after the check that an id is present.
  const ImportID& id = *parsed.id;
  // Each result is appended without an early return, so a failure to set one attribute does not
  // hide problems with the others.
  resp.diagnostics.Append(resp.state.SetAttribute(ctx, tf::Path::Root("id"), tf::Value::String("")));
  resp.diagnostics.Append(
      resp.state.SetAttribute(ctx, tf::Path::Root("authority_id"), tf::Value::String(id.authority_id)));
  resp.diagnostics.Append(
      resp.state.SetAttribute(ctx, tf::Path::Root("provisioner_id"), tf::Value::String(id.provisioner_id)));
  resp.diagnostics.Append(resp.state.SetAttribute(ctx, tf::Path::Root("name"), tf::Value::String(id.name)));
}

// Refuses a credential given together with its write-only twin, and a basic_auth block with no
// password of either kind. It works on raw configuration values, because at this point some may
// still be unknown.
void Resource::ValidateConfig(const tf::Context& ctx, const tf::ValidateConfigRequest& req,
                              tf::ValidateConfigResponse& resp) {
  const tf::Path auth = tf::Path::Root("basic_auth");
  attributes::RefuseBothTwins(ctx, req.config, tf::Path::Root("bearer_token"), tf::Path::Root("bearer_token_wo"),
                              resp.diagnostics);
  attributes::RefuseBothTwins(ctx, req.config, auth.AtName("password"), auth.AtName("password_wo"), resp.diagnostics);
  tf::Value block, password, password_wo;
  resp.diagnostics.Append(req.config.GetAttributeValue(ctx, auth, &block));
  // A null block needs no password, and an unknown one cannot be judged yet, so both end the check
  // here.
  if (!block.IsKnown()) return;
  resp.diagnostics.Append(req.config.GetAttributeValue(ctx, auth.AtName("password"), &password));
  resp.diagnostics.Append(req.config.GetAttributeValue(ctx, auth.AtName("password_wo"), &password_wo));
  // Only null counts as missing. A password taken from another resource is unknown during
  // validation, not null, and so passes.
  if (password.IsNull() && password_wo.IsNull())
    resp.diagnostics.AddAttributeError(auth.AtName("password"), "Missing Attribute Configuration",
                                       "\"basic_auth.password\" or \"basic_auth.password_wo\" must be set.");
}

}  // namespace kestrelon::provider::webhook
