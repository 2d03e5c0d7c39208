#include "provider/authority/model.h"

#include "provider/prior/optional.h"

namespace kestrelon::provider::authority {

namespace {

std::optional<std::string> OptionalText(const tf::String& s) {
  if (s.IsNull()) return std::nullopt;
  return s.ValueString();
}

}  // namespace

api::DistinguishedName DistinguishedNameModel::AsAPI() const {
  api::DistinguishedName dn;
  dn.CommonName = OptionalText(CommonName);
  dn.Country = OptionalText(Country);
  dn.EmailAddress = OptionalText(EmailAddress);
  dn.Locality = OptionalText(Locality);
  dn.Organization = OptionalText(Organization);
  dn.OrganizationalUnit = OptionalText(OrganizationalUnit);
  dn.PostalCode = OptionalText(PostalCode);
  dn.Province = OptionalText(Province);
  dn.SerialNumber = OptionalText(SerialNumber);
  dn.StreetAddress = OptionalText(StreetAddress);
  return dn;
}

Converted<api::NameConstraints> NameConstraintsModel::AsAPI(const tf::Context& ctx) const {
  (void)ctx;
  Converted<api::NameConstraints> out;
  api::NameConstraints nc;
  // Every set is converted, so that all their problems are reported at once.
  nc.ExcludedDNSDomains = SetToStrings(ExcludedDNSDomains, out.diags);
  nc.ExcludedEmailAddresses = SetToStrings(ExcludedEmailAddresses, out.diags);
  nc.ExcludedIPRanges = SetToStrings(ExcludedIPRanges, out.diags);
  nc.ExcludedURIDomains = SetToStrings(ExcludedURIDomains, out.diags);
  nc.PermittedDNSDomains = SetToStrings(PermittedDNSDomains, out.diags);
  nc.PermittedEmailAddresses = SetToStrings(PermittedEmailAddresses, out.diags);
  nc.PermittedIPRanges = SetToStrings(PermittedIPRanges, out.diags);
  nc.PermittedURIDomains = SetToStrings(PermittedURIDomains, out.diags);
  if (out.diags.HasError()) return out;
  if (!Critical.IsNull()) nc.Critical = Critical.ValueBool();
  out.value = std::move(nc);
  return out;
}

Converted<api::X509Issuer> X509IssuerModel::AsAPI(const tf::Context& ctx) const {
  Converted<api::X509Issuer> out;
  Converted<api::NameConstraints> constraints = authority::AsAPI(ctx, NameConstraints);
  if (constraints.diags.HasError()) {
    out.diags = std::move(constraints.diags);
    return out;
  }
  api::X509Issuer issuer;
  // The platform treats a missing length as unlimited; the resource always
  // sends one, 0 when the user set none.
  issuer.MaxPathLength = MaxPathLength.ValueInt64();
  issuer.Duration = OptionalText(Duration);
  issuer.KeyVersion = KeyVersion.ValueString();
  issuer.Name = Name.ValueString();
  issuer.NameConstraints = std::move(constraints.value);
  if (Subject) issuer.Subject = Subject->AsAPI();
  out.value = std::move(issuer);
  out.diags = std::move(constraints.diags);
  return out;
}

const tf::FieldTable<DistinguishedNameModel>& DistinguishedNameModelFields() {
  using M = DistinguishedNameModel;
  static const tf::FieldTable<M> t = {
      tf::Field("common_name", &M::CommonName),     tf::Field("country", &M::Country),
      tf::Field("email_address", &M::EmailAddress), tf::Field("locality", &M::Locality),
      tf::Field("organization", &M::Organization),  tf::Field("organizational_unit", &M::OrganizationalUnit),
      tf::Field("postal_code", &M::PostalCode),     tf::Field("province", &M::Province),
      tf::Field("serial_number", &M::SerialNumber), tf::Field("street_address", &M::StreetAddress),
  };
  return t;
}

const tf::FieldTable<NameConstraintsModel>& NameConstraintsModelFields() {
  using M = NameConstraintsModel;
  static const tf::FieldTable<M> t = {
      tf::Field("critical", &M::Critical),
      tf::Field("excluded_dns_domains", &M::ExcludedDNSDomains),
      tf::Field("excluded_email_addresses", &M::ExcludedEmailAddresses),
      tf::Field("excluded_ip_ranges", &M::ExcludedIPRanges),
      tf::Field("excluded_uri_domains", &M::ExcludedURIDomains),
      tf::Field("permitted_dns_domains", &M::PermittedDNSDomains),
      tf::Field("permitted_email_addresses", &M::PermittedEmailAddresses),
      tf::Field("permitted_ip_ranges", &M::PermittedIPRanges),
      tf::Field("permitted_uri_domains", &M::PermittedURIDomains),
  };
  return t;
}

const tf::FieldTable<X509IssuerModel>& X509IssuerModelFields() {
  using M = X509IssuerModel;
  static const tf::FieldTable<M> t = {
      tf::Field("name", &M::Name),
      tf::Field("duration", &M::Duration),
      tf::Field("key_version", &M::KeyVersion),
      tf::Field("max_path_length", &M::MaxPathLength),
      tf::Nested("name_constraints", &M::NameConstraints, NameConstraintsModelFields()),
      tf::Nested("subject", &M::Subject, DistinguishedNameModelFields()),
  };
  return t;
}

const tf::FieldTable<ResourceModel>& ResourceModelFields() {
  using M = ResourceModel;
  static const tf::FieldTable<M> t = {
      tf::Field("id", &M::ID),
      tf::Field("name", &M::Name),
      tf::Field("type", &M::Type),
      tf::Field("subdomain", &M::Subdomain),
      tf::Field("domain", &M::Domain),
      tf::Field("fingerprint", &M::Fingerprint),
      tf::Field("root", &M::Root),
      tf::Field("created_at", &M::CreatedAt),
      tf::Field("active_revocation", &M::ActiveRevocation),
      tf::Field("admin_emails", &M::AdminEmails),
      tf::Nested("intermediate_issuer", &M::IntermediateIssuer, X509IssuerModelFields()),
      tf::Nested("root_issuer", &M::RootIssuer, X509IssuerModelFields()),
  };
  return t;
}

const tf::FieldTable<DataModel>& DataModelFields() {
  using M = DataModel;
  static const tf::FieldTable<M> t = {
      tf::Field("id", &M::ID),
      tf::Field("name", &M::Name),
      tf::Field("type", &M::Type),
      tf::Field("domain", &M::Domain),
      tf::Field("fingerprint", &M::Fingerprint),
      tf::Field("root", &M::Root),
      tf::Field("created_at", &M::CreatedAt),
      tf::Field("active_revocation", &M::ActiveRevocation),
      tf::Field("admin_emails", &M::AdminEmails),
  };
  return t;
}

std::optional<std::vector<std::string>> SetToStrings(const tf::Set& set, tf::Diagnostics& diags) {
  if (set.IsNull()) return std::nullopt;
  bool unknown = set.IsUnknown();
  for (const auto& e : set.Elements()) unknown = unknown || !e.IsKnown();
  if (unknown) {
    diags.AddError("Value Conversion Error",
                   "An unexpected error was encountered trying to build a value. This is always an error in the "
                   "provider. Please report the following to the provider developer:\n\n"
                   "Received unknown value, however the target type cannot handle unknown values.\n\n"
                   "Target Type: std::vector<std::string>\nSuggested Type: tf::Set");
    return std::nullopt;
  }
  return set.Strings();
}

Converted<api::NewAuthority> toAPI(const tf::Context& ctx, const ResourceModel& model) {
  Converted<api::NewAuthority> out;
  std::optional<std::vector<std::string>> emails = SetToStrings(model.AdminEmails, out.diags);
  Converted<api::X509Issuer> intermediate = AsAPI(ctx, model.IntermediateIssuer);
  Converted<api::X509Issuer> root = AsAPI(ctx, model.RootIssuer);
  out.diags.Append(intermediate.diags);
  out.diags.Append(root.diags);
  if (out.diags.HasError()) return out;

  api::NewAuthority body;
  body.Name = model.Name.ValueString();
  body.Subdomain = model.Subdomain.ValueString();
  body.Type = model.Type.ValueString();
  if (!model.ActiveRevocation.IsNull()) body.ActiveRevocation = model.ActiveRevocation.ValueBool();
  if (emails) body.AdminEmails = std::move(*emails);
  body.IntermediateIssuer = std::move(intermediate.value);
  body.RootIssuer = std::move(root.value);
  out.value = std::move(body);
  return out;
}

std::string SubdomainOf(const std::string& domain) { return domain.substr(0, domain.find('.')); }

void setComputed(const api::Authority& reply, ResourceModel& model) {
  model.Domain = tf::String::Of(reply.Domain);
  model.Fingerprint = tf::String::Of(reply.Fingerprint.value_or(""));
  model.Root = tf::String::Of(reply.Root.value_or(""));
  model.CreatedAt = tf::String::Of(reply.CreatedAt.FormatRFC3339());
}

tf::Diagnostics fromAPI(const tf::Context& ctx, const api::Authority& reply, const tf::AttributeGetter& priorState,
                        ResourceModel& model) {
  tf::Diagnostics diags;
  model.Name = tf::String::Of(reply.Name);
  model.Type = tf::String::Of(reply.Type);
  setComputed(reply, model);

  auto revocation = prior::ToOptionalBool(ctx, reply.ActiveRevocation, priorState, tf::Path::Root("active_revocation"));
  diags.Append(revocation.diags);
  if (diags.HasError()) return diags;
  model.ActiveRevocation = revocation.value;

  auto emails = prior::ToOptionalSet(ctx, reply.AdminEmails, priorState, tf::Path::Root("admin_emails"));
  diags.Append(emails.diags);
  if (diags.HasError()) return diags;
  model.AdminEmails = emails.value;

  if (model.Subdomain.IsNull()) model.Subdomain = tf::String::Of(SubdomainOf(reply.Domain));
  return diags;
}

tf::Diagnostics fromAPI(const api::Authority& reply, DataModel& model) {
  model.Name = tf::String::Of(reply.Name);
  model.Type = tf::String::Of(reply.Type);
  model.Domain = tf::String::Of(reply.Domain);
  model.Fingerprint = tf::String::Of(reply.Fingerprint.value_or(""));
  model.Root = tf::String::Of(reply.Root.value_or(""));
  model.CreatedAt = tf::String::Of(reply.CreatedAt.FormatRFC3339());
  model.ActiveRevocation = tf::Bool::Of(reply.ActiveRevocation.value_or(false));
  model.AdminEmails = tf::Set::OfStrings(reply.AdminEmails.value_or(std::vector<std::string>{}));
  return {};
}

}  // namespace kestrelon::provider::authority
