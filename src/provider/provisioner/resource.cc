/*
 * Carries a provisioner through its Terraform life cycle, turning configuration, plan and state
 * into API calls and the replies back into state. Configure fills client_, which Create, Read and
 * Delete require before they do anything else. Create and Read then share one path: read a Model,
 * send the request, judge the reply in HandleReply, convert it with FromApi, run KeepWrittenBlocks
 * and write the state, stopping at the first failure. ToApi serves both ValidateConfig and Create,
 * so conversion problems can already show up at plan time.
 */
#include "provider/provisioner/resource.h"

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "apiclient/v20231101/client.h"
#include "provider/attributes/write_only.h"
#include "provider/identifiers/uuid.h"
#include "provider/messages/format.h"
#include "provider/provisioner/model.h"
#include "tf/path.h"

namespace kestrelon::provider::provisioner {

std::unique_ptr<tf::Resource> NewResource() { return std::make_unique<Resource>(); }

void Resource::Metadata(const tf::Context& ctx, const tf::MetadataRequest& req, tf::MetadataResponse& resp) {
  (void)ctx, (void)req;
  resp.type_name = "kestrelon_provisioner";
}

void Resource::Schema(const tf::Context& ctx, const tf::SchemaRequest& req, tf::SchemaResponse& resp) {
  (void)ctx, (void)req;
  if (auto schema = Attributes().ResourceSchema(resp.diagnostics)) resp.schema = std::move(*schema);
}

void Resource::Configure(const tf::Context& ctx, const tf::ConfigureRequest& req, tf::ConfigureResponse& resp) {
  (void)ctx;
  calls::ConfigureClient(req.provider_data, resp.diagnostics, &client_, calls::kUnexpectedConfigureTypeSummary);
}

void Resource::ValidateConfig(const tf::Context& ctx, const tf::ValidateConfigRequest& req,
                              tf::ValidateConfigResponse& resp) {
  // Runs before the early returns below, so setting both secrets is reported even when type or
  // name cannot be read.
  const tf::Path oidc = tf::Path::Root("oidc");
  attributes::RefuseBothTwins(ctx, req.config, oidc.AtName("client_secret"), oidc.AtName("client_secret_wo"),
                              resp.diagnostics);
  tf::String type;
  tf::String name;
  if (req.config.GetAttribute(ctx, tf::Path::Root("type"), &type).HasError() ||
      req.config.GetAttribute(ctx, tf::Path::Root("name"), &name).HasError()) {
    return;
  }
  // A block counts as written when it can be read and is not null. Whether its value is known is
  // not asked here.
  auto written = [&](const char* block) {
    tf::Value v;
    return !req.config.GetAttributeValue(ctx, tf::Path::Root(block), &v).HasError() && !v.IsNull();
  };
  resp.diagnostics.Append(CheckTypeAndBlocks(type, name, written));
  tf::Diagnostics ignored;
  // Built once, on the first validation, and kept for the life of the process. Diagnostics from
  // building it are dropped: if no schema comes out, the duration check is skipped, and the Schema
  // method is the one that reports the failure.
  static const std::optional<tf::Schema> kSchema = Attributes().ResourceSchema(ignored);
  if (kSchema) resp.diagnostics.Append(calls::AtTopLevel(CheckDurations(*kSchema, req.config.Raw())));
  Model config;
  // A block unknown as a whole cannot be read yet; it is judged once known.
  if (resp.diagnostics.HasError() || req.config.Get(ctx, Attributes().Fields(), &config).HasError()) return;
  // The diagnostics stand or fall together: one that has no path, or whose value cannot be read or
  // is not fully known, makes the method return without reporting the others. With one problem on
  // a known attribute and one on an unknown one, nothing is added here; Create converts the plan
  // again and appends whatever remains.
  auto converted = ToApi(config);
  // ToApi reads an unknown value as empty: only a known one is judged.
  for (const tf::Diagnostic& d : converted.diags) {
    tf::Value value;
    if (!d.path || req.config.GetAttributeValue(ctx, *d.path, &value).HasError() || !value.IsKnown() ||
        value.ContainsUnknown()) {
      return;
    }
  }
  resp.diagnostics.Append(calls::AtTopLevel(converted.diags));
}

void Resource::Create(const tf::Context& ctx, const tf::CreateRequest& req, tf::CreateResponse& resp) {
  if (!calls::RequireClient(client_, resp.diagnostics)) return;
  Model plan;
  if (!calls::ReadModel(ctx, req.plan, Attributes().Fields(), &plan, resp.diagnostics)) return;
  // The write-only secret is in the configuration alone.
  if (plan.oidc) {
    // ToApi sees only the plan model, so the secret must be in it by then. Without an oidc block
    // there is no member to fill.
    attributes::ReadWriteOnly(ctx, req.config, tf::Path::Root("oidc").AtName("client_secret_wo"),
                              &plan.oidc->client_secret_wo, resp.diagnostics);
    if (resp.diagnostics.HasError()) return;
  }

  auto converted = ToApi(plan);
  resp.diagnostics.Append(converted.diags);
  if (converted.diags.HasError()) return;
  const api::Provisioner& body = converted.value;
  const std::string& name = plan.name.ValueString();
  // The platform would create an SCEP provisioner that this resource then
  // refuses to track; refuse it before anything exists.
  if (plan.type.ValueString() == api::ProvisionerTypeSCEP) {
    resp.diagnostics.AddError("Kestrelon Invalid Provisioner", "Unknown type for provisioner " + name);
    return;
  }
  // An empty authority ID is refused by the client before anything is sent.
  const std::string& authority_id = plan.authority_id.ValueString();
  calls::TraceBody(ctx, body, {"clientSecret"});

  const calls::Message decode_error{"Failed to unmarshal provisioner %q: %v", name, calls::kError};
  api::Provisioner reply;
  // Success is 201 alone. The import ID joins authority ID and name with a slash, the same
  // two-part form that ImportState accepts.
  auto outcome = calls::HandleReply(
      client_->PostAuthorityProvisioners(ctx, authority_id, api::PostAuthorityProvisionersParams{}, body),
      {.status = 201,
       .client_error = {"Failed to create provisioner %q: %v", messages::QuotedSlot(plan.name), calls::kError},
       .response_error = {"Request %q received status %d: %s", calls::kRequestID, calls::kStatus, calls::kAPIMessage},
       .decode_error = decode_error,
       // Every later call looks the provisioner up by the ID the platform assigns.
       .identity = calls::Identity{.member = "name", .want = name, .also = {{"id", ""}}},
       .import_id = authority_id + "/" + name,
       .members = RefusalMembers(plan.type.ValueString())},
      &reply, resp.diagnostics);
  if (outcome != calls::Outcome::kOk) return;

  // FromApi gets the plan beside the reply, and KeepWrittenBlocks works on its result, so both
  // have to run before WriteState stores the model.
  auto state = FromApi(reply, plan);
  resp.diagnostics.Append(state.diags);
  if (state.diags.HasError()) return;
  KeepWrittenBlocks(plan, state.value);
  calls::Trace(ctx, "create provisioner %q resource", plan.id.ValueString());
  calls::WriteState(ctx, resp.state, Attributes().Fields(), state.value, resp.diagnostics);
}

void Resource::Read(const tf::Context& ctx, const tf::ReadRequest& req, tf::ReadResponse& resp) {
  if (!calls::RequireClient(client_, resp.diagnostics)) return;
  Model prior;
  if (!calls::ReadModel(ctx, req.state, Attributes().Fields(), &prior, resp.diagnostics)) return;

  // An empty key or authority ID is refused by the client before sending.
  const std::string key = ProvisionerKey(prior);
  const std::string& authority_id = prior.authority_id.ValueString();
  const calls::Message decode_error{"Failed to unmarshal provisioner %q: %v", prior.id.ValueString(), calls::kError};

  api::Provisioner reply;
  auto outcome = calls::HandleReply(
      client_->GetProvisioner(ctx, authority_id, key, api::GetProvisionerParams{}),
      {.status = 200,
       .not_found = calls::NotFound::kGone,
       .client_error = {"Failed to read provisioner %q: %v", messages::QuotedSlot(prior.id), calls::kError},
       .response_error = {"Request %q received status %d getting provisioner %s: %s", calls::kRequestID, calls::kStatus,
                          key, calls::kAPIMessage},
       .decode_error = decode_error,
       .identity = LookupIdentity(prior)},
      &reply, resp.diagnostics);
  if (outcome == calls::Outcome::kNotFound) {
    // A provisioner that is gone is not an error: with the resource out of the state, the next
    // plan offers to create it again.
    resp.state.RemoveResource(ctx);
    return;
  }
  if (outcome != calls::Outcome::kOk) return;

  // After an import, prior holds just an empty ID, the authority ID and the name, so the other
  // attributes have to come from the reply.
  auto state = FromApi(reply, prior);
  resp.diagnostics.Append(state.diags);
  if (state.diags.HasError()) return;
  KeepWrittenBlocks(prior, state.value);
  calls::Trace(ctx, "read provisioner %q resource", prior.id.ValueString());
  calls::WriteState(ctx, resp.state, Attributes().Fields(), state.value, resp.diagnostics);
}

// Every configurable leaf forces a replacement, so an update sends nothing
// (adding a block whose attributes are all null, say); the framework records
// the plan.
void Resource::Update(const tf::Context& ctx, const tf::UpdateRequest& req, tf::UpdateResponse& resp) {
  (void)ctx, (void)req, (void)resp;
}

void Resource::Delete(const tf::Context& ctx, const tf::DeleteRequest& req, tf::DeleteResponse& resp) {
  if (!calls::RequireClient(client_, resp.diagnostics)) return;
  Model state;
  if (!calls::ReadModel(ctx, req.state, Attributes().Fields(), &state, resp.diagnostics)) return;

  const std::string key = ProvisionerKey(state);
  const std::string& authority_id = state.authority_id.ValueString();
  // Only the status matters here: a 204 has no body, hence the empty decode_error. When no error
  // is added, the framework drops the resource from the state itself.
  calls::CheckReply(client_->DeleteProvisioner(ctx, authority_id, key, api::DeleteProvisionerParams{}),
                    {.status = 204,
                     .client_error = {"Failed to delete provisioner %s: %v", state.id.Display(), calls::kError},
                     .response_error = {"Request %q received status %d deleting provisioner %s: %s", calls::kRequestID,
                                        calls::kStatus, state.id.Display(), calls::kAPIMessage},
                     .decode_error = {}},
                    resp.diagnostics);
}

void Resource::ImportState(const tf::Context& ctx, const tf::ImportStateRequest& req, tf::ImportStateResponse& resp) {
  // Both checks come before the first SetAttribute, so a refused ID leaves the state untouched.
  // The UUID check also catches swapped parts: "prod/<uuid>" has two parts and a name, but "prod"
  // is not a UUID.
  std::vector<std::string> parts = calls::SplitImportID(req.id);
  // An empty name would leave Read nothing to look the provisioner up by.
  if (parts.size() != 2 || parts[1].empty()) {
    resp.diagnostics.AddError("Invalid import ID", "Import ID must be \"<authority_id>/<name>\"");
    return;
  }
  if (!identifiers::IsUUID(parts[0])) {
    resp.diagnostics.AddError("Invalid import ID", "Import authority_id is not a valid UUID\"");
    return;
  }
  // Seeds just what a lookup needs; Terraform follows an import with a Read, which fills in the
  // rest. The ID is not known yet and is set to an empty string, which leaves the name to look up
  // by.
  resp.diagnostics.Append(resp.state.SetAttribute(ctx, tf::Path::Root("id"), tf::Value::String("")));
  resp.diagnostics.Append(resp.state.SetAttribute(ctx, tf::Path::Root("authority_id"), tf::Value::String(parts[0])));
  resp.diagnostics.Append(resp.state.SetAttribute(ctx, tf::Path::Root("name"), tf::Value::String(parts[1])));
}

}  // namespace kestrelon::provider::provisioner
