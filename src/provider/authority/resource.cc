#include "provider/authority/resource.h"

#include "apiclient/v20231101/client.h"
#include "provider/authority/model.h"
#include "provider/descriptions/describe.h"
#include "provider/messages/format.h"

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
  auto issuer = descriptions::Describe("x509Issuer");
  if (!issuer.ok()) return issuer.error();
  auto constraints = descriptions::Describe("nameConstraints");
  if (!constraints.ok()) return constraints.error();
  auto dn = descriptions::Describe("distinguishedName");
  if (!dn.ok()) return dn.error();

  const descriptions::Description& nc = *constraints;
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

  const descriptions::Description& x = *issuer;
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
  auto described = calls::DescribeOrDiagnose("authority", resp.diagnostics, "Parse Kestrelon OpenAPI authority schema");
  if (!described) return;
  auto issuer = x509IssuerSchema();
  if (!issuer.ok()) {
    resp.diagnostics.AddError("Parse Kestrelon OpenAPI x509-issuer schema", issuer.error().message);
    return;
  }
  const descriptions::Description& a = *described;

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
  calls::ConfigureClient(req.provider_data, resp.diagnostics, &client_, calls::kUnexpectedConfigureTypeSummary);
}

void Resource::Create(const tf::Context& ctx, const tf::CreateRequest& req, tf::CreateResponse& resp) {
  if (!calls::RequireClient(client_, resp.diagnostics)) return;
  ResourceModel plan;
  if (!calls::ReadModel(ctx, req.plan, ResourceModelFields(), &plan, resp.diagnostics)) return;

  Converted<api::NewAuthority> body = toAPI(ctx, plan);
  resp.diagnostics.Append(body.diags);
  if (body.diags.HasError()) return;
  calls::DebugBody(ctx, *body.value);

  api::Authority reply;
  auto outcome = calls::HandleReply(
      client_->PostAuthorities(ctx, api::PostAuthoritiesParams{}, *body.value),
      {.status = 201,
       .client_error = {"Failed to create authority %q: %v", messages::QuotedSlot(plan.Name), calls::kError},
       .response_error = {"Request %q received status %d: %s", calls::kRequestID, calls::kStatus, calls::kAPIMessage},
       .decode_error = {"Failed to unmarshal authority %q: %v", plan.Name.ValueString(), calls::kError},
       .identity = calls::Identity{.member = "id", .also = {{"name", plan.Name.ValueString()}}},
       .import_id = "<ID of the existing authority>",
       .members = {{"adminEmails", tf::Path::Root("admin_emails")}}},
      &reply, resp.diagnostics);
  if (outcome != calls::Outcome::kOk) return;

  plan.ID = tf::String::Of(reply.Id);
  setComputed(reply, plan);
  calls::Trace(ctx, "create authority %q resource", plan.ID.ValueString());
  calls::WriteState(ctx, resp.state, ResourceModelFields(), plan, resp.diagnostics);
}

void Resource::Read(const tf::Context& ctx, const tf::ReadRequest& req, tf::ReadResponse& resp) {
  if (!calls::RequireClient(client_, resp.diagnostics)) return;
  ResourceModel state;
  if (!calls::ReadModel(ctx, req.state, ResourceModelFields(), &state, resp.diagnostics)) return;

  api::Authority reply;
  auto outcome = calls::HandleReply(
      client_->GetAuthority(ctx, state.ID.ValueString(), api::GetAuthorityParams{}),
      {.status = 200,
       .not_found = calls::NotFound::kGone,
       .client_error = {"Failed to read authority %q: %v", messages::QuotedSlot(state.ID), calls::kError},
       .response_error = {"Request %q received status %d: %s", calls::kRequestID, calls::kStatus, calls::kAPIMessage},
       .decode_error = {"Failed to unmarshal authority %q: %v", state.ID.ValueString(), calls::kError},
       .identity = calls::Identity{"id", state.ID.ValueString()}},
      &reply, resp.diagnostics);
  if (outcome == calls::Outcome::kNotFound) {
    resp.state.RemoveResource(ctx);
    return;
  }
  if (outcome != calls::Outcome::kOk) return;

  tf::Diagnostics converted = fromAPI(ctx, reply, req.state, state);
  resp.diagnostics.Append(converted);
  if (converted.HasError()) return;
  calls::Trace(ctx, "read authority %q resource", state.ID.ValueString());
  calls::WriteState(ctx, resp.state, ResourceModelFields(), state, resp.diagnostics);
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
  ResourceModel state;
  if (!calls::ReadModel(ctx, req.state, ResourceModelFields(), &state, resp.diagnostics)) return;

  calls::CheckReply(client_->DeleteAuthority(ctx, state.ID.ValueString(), api::DeleteAuthorityParams{}),
                    {.status = 204,
                     .client_error = {"Failed to delete authority %s: %v", state.ID.Display(), calls::kError},
                     .response_error = {"Request %q received status %d deleting authority %s: %s", calls::kRequestID,
                                        calls::kStatus, state.ID.Display(), calls::kAPIMessage}},
                    resp.diagnostics);
}

void Resource::ImportState(const tf::Context& ctx, const tf::ImportStateRequest& req, tf::ImportStateResponse& resp) {
  tf::ImportStatePassthroughID(ctx, tf::Path::Root("id"), req, resp);
}

}  // namespace kestrelon::provider::authority
