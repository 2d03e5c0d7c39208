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
#include "provider/provisioner/schema.h"
#include "tf/path.h"

namespace kestrelon::provider::provisioner {

std::unique_ptr<tf::Resource> NewResource() { return std::make_unique<Resource>(); }

void Resource::Metadata(const tf::Context& ctx, const tf::MetadataRequest& req, tf::MetadataResponse& resp) {
  (void)ctx, (void)req;
  resp.type_name = "kestrelon_provisioner";
}

void Resource::Schema(const tf::Context& ctx, const tf::SchemaRequest& req, tf::SchemaResponse& resp) {
  (void)ctx, (void)req;
  auto schema = ProvisionerSchema(SchemaKind::kResource, resp.diagnostics);
  if (schema) resp.schema = std::move(*schema);
}

void Resource::Configure(const tf::Context& ctx, const tf::ConfigureRequest& req, tf::ConfigureResponse& resp) {
  (void)ctx;
  calls::ConfigureClient(req.provider_data, resp.diagnostics, &client_, calls::kUnexpectedConfigureTypeSummary);
}

namespace {

// The claims' durations, which the platform's refusals name in its own words.
std::vector<calls::MemberName> RefusalMembers() {
  static const std::pair<std::string_view, const char*> kClaims[] = {
      {"claims.minTLSCertDuration", "min_tls_cert_duration"},
      {"claims.maxTLSCertDuration", "max_tls_cert_duration"},
      {"claims.defaultTLSCertDuration", "default_tls_cert_duration"},
      {"claims.minUserSSHCertDuration", "min_user_ssh_cert_duration"},
      {"claims.maxUserSSHCertDuration", "max_user_ssh_cert_duration"},
      {"claims.defaultUserSSHCertDuration", "default_user_ssh_cert_duration"},
      {"claims.minHostSSHCertDuration", "min_host_ssh_cert_duration"},
      {"claims.maxHostSSHCertDuration", "max_host_ssh_cert_duration"},
      {"claims.defaultHostSSHCertDuration", "default_host_ssh_cert_duration"},
  };
  std::vector<calls::MemberName> out;
  for (const auto& [member, attribute] : kClaims) out.push_back({member, tf::Path::Root("claims").AtName(attribute)});
  return out;
}

}  // namespace

void Resource::ValidateConfig(const tf::Context& ctx, const tf::ValidateConfigRequest& req,
                              tf::ValidateConfigResponse& resp) {
  const tf::Path oidc = tf::Path::Root("oidc");
  attributes::RefuseBothTwins(ctx, req.config, oidc.AtName("client_secret"), oidc.AtName("client_secret_wo"),
                              resp.diagnostics);
  tf::String type;
  tf::String name;
  if (req.config.GetAttribute(ctx, tf::Path::Root("type"), &type).HasError() ||
      req.config.GetAttribute(ctx, tf::Path::Root("name"), &name).HasError()) {
    return;
  }
  auto written = [&](const char* block) {
    tf::Value v;
    return !req.config.GetAttributeValue(ctx, tf::Path::Root(block), &v).HasError() && !v.IsNull();
  };
  resp.diagnostics.Append(CheckTypeAndBlocks(type, name, written));
  Model config;
  // A block unknown as a whole cannot be read yet; it is judged once known.
  if (req.config.Get(ctx, ModelFields(), &config).HasError()) return;
  resp.diagnostics.Append(calls::AtTopLevel(CheckDurations(config)));
  if (resp.diagnostics.HasError()) return;
  auto converted = toAPI(ctx, config);
  auto* failed = std::get_if<ConversionError>(&converted);
  if (failed == nullptr || failed->path.empty()) return;
  // toAPI reads an unknown value as empty: only a known one is judged.
  tf::Value value;
  if (req.config.GetAttributeValue(ctx, failed->path, &value).HasError() || !value.IsKnown() ||
      value.ContainsUnknown()) {
    return;
  }
  tf::Diagnostics refused;
  AddConversionError(*failed, refused);
  resp.diagnostics.Append(calls::AtTopLevel(refused));
}

void Resource::Create(const tf::Context& ctx, const tf::CreateRequest& req, tf::CreateResponse& resp) {
  if (!calls::RequireClient(client_, resp.diagnostics)) return;
  Model plan;
  if (!calls::ReadModel(ctx, req.plan, ResourceModelFields(), &plan, resp.diagnostics)) return;
  // The write-only secret is in the configuration alone.
  if (plan.OIDC) {
    attributes::ReadWriteOnly(ctx, req.config, tf::Path::Root("oidc").AtName("client_secret_wo"),
                              &plan.OIDC->ClientSecretWO, resp.diagnostics);
    if (resp.diagnostics.HasError()) return;
  }

  auto converted = toAPI(ctx, plan);
  if (auto* failed = std::get_if<ConversionError>(&converted)) return AddConversionError(*failed, resp.diagnostics);
  const api::Provisioner& body = std::get<api::Provisioner>(converted);
  const std::string& name = plan.Name.ValueString();
  // The platform would create an SCEP provisioner that this resource then
  // refuses to track; refuse it before anything exists.
  if (plan.Type.ValueString() == api::ProvisionerTypeSCEP) {
    resp.diagnostics.AddError("Kestrelon Invalid Provisioner", "Unknown type for provisioner " + name);
    return;
  }
  // An empty authority ID is refused by the client before anything is sent.
  const std::string& authority_id = plan.AuthorityID.ValueString();
  calls::TraceBody(ctx, body, {"clientSecret"});

  const calls::Message decode_error{"Failed to unmarshal provisioner %q: %v", name, calls::kError};
  api::Provisioner reply;
  auto outcome = calls::HandleReply(
      client_->PostAuthorityProvisioners(ctx, authority_id, api::PostAuthorityProvisionersParams{}, body),
      {.status = 201,
       .client_error = {"Failed to create provisioner %q: %v", messages::QuotedSlot(plan.Name), calls::kError},
       .response_error = {"Request %q received status %d: %s", calls::kRequestID, calls::kStatus, calls::kAPIMessage},
       .decode_error = decode_error,
       .identity = calls::Identity{"name", name},
       .import_id = authority_id + "/" + name,
       .members = RefusalMembers()},
      &reply, resp.diagnostics);
  if (outcome != calls::Outcome::kOk) return;
  if (auto missing = MissingID(reply)) return calls::AddDecodeError(decode_error, *missing, resp.diagnostics);

  auto [model, diags] = fromAPI(ctx, reply, authority_id, req.plan);
  resp.diagnostics.Append(diags);
  if (diags.HasError() || !model) return;
  KeepPriorSpellings(plan, *model);
  calls::Trace(ctx, "create provisioner %q resource", plan.ID.ValueString());
  calls::WriteState(ctx, resp.state, ResourceModelFields(), *model, resp.diagnostics);
}

void Resource::Read(const tf::Context& ctx, const tf::ReadRequest& req, tf::ReadResponse& resp) {
  if (!calls::RequireClient(client_, resp.diagnostics)) return;
  Model prior;
  if (!calls::ReadModel(ctx, req.state, ResourceModelFields(), &prior, resp.diagnostics)) return;

  // An empty key or authority ID is refused by the client before sending.
  const std::string key = ProvisionerKey(prior);
  const std::string& authority_id = prior.AuthorityID.ValueString();
  const calls::Message decode_error{"Failed to unmarshal provisioner %q: %v", prior.ID.ValueString(), calls::kError};

  api::Provisioner reply;
  auto outcome = calls::HandleReply(
      client_->GetProvisioner(ctx, authority_id, key, api::GetProvisionerParams{}),
      {.status = 200,
       .not_found = calls::NotFound::kGone,
       .client_error = {"Failed to read provisioner %q: %v", messages::QuotedSlot(prior.ID), calls::kError},
       .response_error = {"Request %q received status %d getting provisioner %s: %s", calls::kRequestID, calls::kStatus,
                          key, calls::kAPIMessage},
       .decode_error = decode_error,
       .identity = LookupIdentity(prior)},
      &reply, resp.diagnostics);
  if (outcome == calls::Outcome::kNotFound) {
    resp.state.RemoveResource(ctx);
    return;
  }
  if (outcome != calls::Outcome::kOk) return;
  if (auto missing = MissingID(reply)) return calls::AddDecodeError(decode_error, *missing, resp.diagnostics);

  auto [model, diags] = fromAPI(ctx, reply, authority_id, req.state);
  resp.diagnostics.Append(diags);
  if (diags.HasError() || !model) return;
  KeepPriorSpellings(prior, *model);
  calls::Trace(ctx, "read provisioner %q resource", prior.ID.ValueString());
  calls::WriteState(ctx, resp.state, ResourceModelFields(), *model, resp.diagnostics);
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
  if (!calls::ReadModel(ctx, req.state, ResourceModelFields(), &state, resp.diagnostics)) return;

  const std::string key = ProvisionerKey(state);
  const std::string& authority_id = state.AuthorityID.ValueString();
  calls::CheckReply(client_->DeleteProvisioner(ctx, authority_id, key, api::DeleteProvisionerParams{}),
                    {.status = 204,
                     .client_error = {"Failed to delete provisioner %s: %v", state.ID.Display(), calls::kError},
                     .response_error = {"Request %q received status %d deleting provisioner %s: %s", calls::kRequestID,
                                        calls::kStatus, state.ID.Display(), calls::kAPIMessage},
                     .decode_error = {}},
                    resp.diagnostics);
}

void Resource::ImportState(const tf::Context& ctx, const tf::ImportStateRequest& req, tf::ImportStateResponse& resp) {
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
  resp.diagnostics.Append(resp.state.SetAttribute(ctx, tf::Path::Root("id"), tf::Value::String("")));
  resp.diagnostics.Append(resp.state.SetAttribute(ctx, tf::Path::Root("authority_id"), tf::Value::String(parts[0])));
  resp.diagnostics.Append(resp.state.SetAttribute(ctx, tf::Path::Root("name"), tf::Value::String(parts[1])));
}

}  // namespace kestrelon::provider::provisioner
