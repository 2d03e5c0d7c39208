#include "provider/authority/resource.h"

#include "apiclient/v20231101/client.h"
#include "provider/authority/model.h"
#include "provider/utils/describe.h"

namespace kestrelon::provider::authority {

namespace {

using tf::PlanModifier;

constexpr PlanModifier kKeep = PlanModifier::kUseStateForUnknown;
constexpr PlanModifier kReplace = PlanModifier::kRequiresReplace;

}  // namespace

std::unique_ptr<tf::Resource> NewResource() { return std::make_unique<Resource>(); }

void Resource::Metadata(const tf::Context& ctx, const tf::MetadataRequest& req, tf::MetadataResponse& resp) {
  (void)ctx, (void)req;
  resp.type_name = "kestrelon_authority";
}

base::Result<std::vector<tf::Attribute>> Resource::x509IssuerSchema() const {
  auto issuer = utils::Describe("x509Issuer");
  if (!issuer.ok()) return issuer.error();
  auto constraints = utils::Describe("nameConstraints");
  if (!constraints.ok()) return constraints.error();
  auto dn = utils::Describe("distinguishedName");
  if (!dn.ok()) return dn.error();

  const utils::Description& nc = *constraints;
  std::vector<tf::Attribute> constraint_attrs = {
      tf::BoolAttribute("critical").Optional().Markdown(nc.Prop("critical")),
      tf::SetAttribute("permitted_dns_domains").Optional().Markdown(nc.Prop("permittedDNSDomains")),
      tf::SetAttribute("excluded_dns_domains").Optional().Markdown(nc.Prop("excludedDNSDomains")),
      tf::SetAttribute("permitted_ip_ranges").Optional().Markdown(nc.Prop("permittedIPRanges")),
      tf::SetAttribute("excluded_ip_ranges").Optional().Markdown(nc.Prop("excludedIPRanges")),
      tf::SetAttribute("permitted_email_addresses").Optional().Markdown(nc.Prop("permittedEmailAddresses")),
      tf::SetAttribute("excluded_email_addresses").Optional().Markdown(nc.Prop("excludedEmailAddresses")),
      tf::SetAttribute("permitted_uri_domains").Optional().Markdown(nc.Prop("permittedURIDomains")),
      tf::SetAttribute("excluded_uri_domains").Optional().Markdown(nc.Prop("excludedURIDomains")),
  };

  std::vector<tf::Attribute> subject_attrs;
  for (const auto& [attr, prop] : std::vector<std::pair<const char*, const char*>>{
           {"common_name", "commonName"},
           {"country", "country"},
           {"organization", "organization"},
           {"organizational_unit", "organizationalUnit"},
           {"locality", "locality"},
           {"province", "province"},
           {"street_address", "streetAddress"},
           {"email_address", "emailAddress"},
           {"postal_code", "postalCode"},
           {"serial_number", "serialNumber"},
       }) {
    subject_attrs.push_back(tf::StringAttribute(attr).Optional().Markdown(dn->Prop(prop)));
  }

  const utils::Description& x = *issuer;
  return std::vector<tf::Attribute>{
      tf::StringAttribute("name").Required().Markdown(x.Prop("name")),
      tf::StringAttribute("key_version").Required().Markdown(x.Prop("keyVersion")),
      tf::StringAttribute("duration").Optional().Markdown(x.Prop("duration")),
      tf::Int64Attribute("max_path_length").Optional().Markdown(x.Prop("maxPathLength")),
      tf::SingleNestedAttribute("name_constraints", std::move(constraint_attrs))
          .Optional()
          .Markdown(x.Prop("nameConstraints")),
      tf::SingleNestedAttribute("subject", std::move(subject_attrs)).Optional().Markdown(x.Prop("subject")),
  };
}

void Resource::Schema(const tf::Context& ctx, const tf::SchemaRequest& req, tf::SchemaResponse& resp) {
  (void)ctx, (void)req;
  auto described = utils::DescribeOrDiagnose("authority", resp.diagnostics, "Parse Kestrelon OpenAPI authority schema");
  if (!described) return;
  auto issuer = x509IssuerSchema();
  if (!issuer.ok()) {
    resp.diagnostics.AddError("Parse Kestrelon OpenAPI x509-issuer schema", issuer.error().message);
    return;
  }
  const utils::Description& a = *described;

  tf::Schema schema;
  schema.markdown_description = a.description;
  schema.attributes = {
      tf::StringAttribute("id").Computed().Modifiers({kKeep}).Markdown(a.Prop("id")),
      tf::StringAttribute("name").Required().Modifiers({kKeep, kReplace}).Markdown(a.Prop("name")),
      tf::StringAttribute("type").Required().Modifiers({kKeep, kReplace}).Markdown(a.Prop("type")),
      tf::StringAttribute("subdomain").Required().Modifiers({kKeep, kReplace}).Markdown(a.Prop("domain")),
      tf::StringAttribute("domain").Computed().Markdown(a.Prop("domain")),
      tf::StringAttribute("fingerprint").Computed().Markdown(a.Prop("fingerprint")),
      tf::StringAttribute("root").Computed().Markdown(a.Prop("root")),
      tf::StringAttribute("created_at").Computed().Markdown(a.Prop("createdAt")),
      tf::BoolAttribute("active_revocation")
          .Optional()
          .Modifiers({kKeep, kReplace})
          .SemanticEquality(tf::Equality::NullIsFalse())
          .Markdown(a.Prop("activeRevocation")),
      tf::SetAttribute("admin_emails").Required().Modifiers({kKeep, kReplace}),
      tf::SingleNestedAttribute("intermediate_issuer", *issuer)
          .Optional()
          .Modifiers({kKeep, kReplace})
          .Markdown(a.Prop("intermediateIssuer")),
      tf::SingleNestedAttribute("root_issuer", *issuer)
          .Optional()
          .Modifiers({kKeep, kReplace})
          .Markdown(a.Prop("rootIssuer")),
  };
  resp.schema = std::move(schema);
}

void Resource::Configure(const tf::Context& ctx, const tf::ConfigureRequest& req, tf::ConfigureResponse& resp) {
  (void)ctx;
  utils::ConfigureClient(req.provider_data, resp.diagnostics, &client_, utils::kUnexpectedConfigureTypeSummary);
}

void Resource::Create(const tf::Context& ctx, const tf::CreateRequest& req, tf::CreateResponse& resp) {
  if (!utils::RequireClient(client_, resp.diagnostics)) return;
  ResourceModel plan;
  if (!utils::ReadModel(ctx, req.plan, ResourceModelFields(), &plan, resp.diagnostics)) return;

  Converted<api::NewAuthority> body = toAPI(ctx, plan);
  resp.diagnostics.Append(body.diags);
  if (body.diags.HasError()) return;
  utils::DebugBody(ctx, *body.value);

  api::Authority reply;
  auto outcome = utils::HandleReply(
      client_->PostAuthorities(ctx, api::PostAuthoritiesParams{}, *body.value),
      {.status = 201,
       .client_error = {"Failed to create authority %q: %v", plan.Name.Display(), utils::kError},
       .response_error = {"Request %q received status %d: %s", utils::kRequestID, utils::kStatus, utils::kAPIMessage},
       .decode_error = {"Failed to unmarshal authority %q: %v", plan.Name.ValueString(), utils::kError},
       .identity = utils::Identity{.member = "id", .also = {{"name", plan.Name.ValueString()}}},
       .import_id = "<ID of the existing authority>"},
      &reply, resp.diagnostics);
  if (outcome != utils::Outcome::kOk) return;

  plan.ID = tf::String::Of(reply.Id);
  setComputed(reply, plan);
  utils::Trace(ctx, "create authority %q resource", plan.ID.ValueString());
  utils::WriteState(ctx, resp.state, ResourceModelFields(), plan, resp.diagnostics);
}

void Resource::Read(const tf::Context& ctx, const tf::ReadRequest& req, tf::ReadResponse& resp) {
  if (!utils::RequireClient(client_, resp.diagnostics)) return;
  ResourceModel state;
  if (!utils::ReadModel(ctx, req.state, ResourceModelFields(), &state, resp.diagnostics)) return;

  api::Authority reply;
  auto outcome = utils::HandleReply(
      client_->GetAuthority(ctx, state.ID.ValueString(), api::GetAuthorityParams{}),
      {.status = 200,
       .not_found = utils::NotFound::kGone,
       .client_error = {"Failed to read authority %q: %v", state.ID.Display(), utils::kError},
       .response_error = {"Request %q received status %d: %s", utils::kRequestID, utils::kStatus, utils::kAPIMessage},
       .decode_error = {"Failed to unmarshal authority %q: %v", state.ID.ValueString(), utils::kError},
       .identity = utils::Identity{"id", state.ID.ValueString()}},
      &reply, resp.diagnostics);
  if (outcome == utils::Outcome::kNotFound) {
    resp.state.RemoveResource(ctx);
    return;
  }
  if (outcome != utils::Outcome::kOk) return;

  tf::Diagnostics converted = fromAPI(ctx, reply, req.state, state);
  resp.diagnostics.Append(converted);
  if (converted.HasError()) return;
  utils::Trace(ctx, "read authority %q resource", state.ID.ValueString());
  utils::WriteState(ctx, resp.state, ResourceModelFields(), state, resp.diagnostics);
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
  if (!utils::RequireClient(client_, resp.diagnostics)) return;
  ResourceModel state;
  if (!utils::ReadModel(ctx, req.state, ResourceModelFields(), &state, resp.diagnostics)) return;

  utils::CheckReply(client_->DeleteAuthority(ctx, state.ID.ValueString(), api::DeleteAuthorityParams{}),
                    {.status = 204,
                     .client_error = {"Failed to delete authority %s: %v", state.ID.Display(), utils::kError},
                     .response_error = {"Request %q received status %d deleting authority %s: %s", utils::kRequestID,
                                        utils::kStatus, state.ID.Display(), utils::kAPIMessage}},
                    resp.diagnostics);
}

void Resource::ImportState(const tf::Context& ctx, const tf::ImportStateRequest& req, tf::ImportStateResponse& resp) {
  tf::ImportStatePassthroughID(ctx, tf::Path::Root("id"), req, resp);
}

}  // namespace kestrelon::provider::authority
