#include "provider/provisioner/model.h"

#include <cctype>
#include <iterator>
#include <utility>
#include <vector>

#include "apiclient/v20231101/gojson.h"
#include "base/text.h"
#include "provider/messages/errors.h"
#include "provider/messages/format.h"
#include "provider/prior/equal.h"
#include "provider/prior/optional.h"
#include "provider/provisioner/jwk.h"

namespace kestrelon::provider::provisioner {

namespace {

tf::Path P(const char* block, const char* attribute) { return tf::Path::Root(block).AtName(attribute); }

std::optional<std::string> OptionalText(const tf::String& s) {
  if (s.IsNull()) return std::nullopt;
  return s.ValueString();
}

// Present unless null; an unknown value is sent as false.
std::optional<bool> OptionalBool(const tf::Bool& b) {
  if (b.IsNull()) return std::nullopt;
  return b.ValueBool();
}

// The elements of a set, absent for a null set. Unknown values cannot be
// sent: the error reads as the framework's conversion diagnostic would.
base::Result<std::optional<std::vector<std::string>>> SetElements(const tf::Set& set) {
  if (set.IsNull()) return std::optional<std::vector<std::string>>();
  bool unknown = set.IsUnknown();
  for (const auto& e : set.Elements()) unknown = unknown || !e.IsKnown();
  if (unknown) {
    tf::Diagnostics diags;
    diags.AddError("Value Conversion Error",
                   "An unexpected error was encountered trying to build a value. This is always an error in the "
                   "provider. Please report the following to the provider developer:\n\n"
                   "Received unknown value, however the target type cannot handle unknown values.\n\n"
                   "Target Type: []string\nSuggested Type: basetypes.SetValue");
    return base::Error{messages::DiagnosticsToErr(diags).value_or(base::Error{}).message};
  }
  return std::optional<std::vector<std::string>>(set.Strings());
}

api::NullableList<std::string> ToNullable(std::optional<std::vector<std::string>> items) {
  if (!items) return nullptr;
  return api::NullableList<std::string>(std::move(*items));
}

// Template data travels as a JSON value.
base::Result<std::optional<nlohmann::json>> TemplateData(const tf::String& text) {
  if (text.IsNull()) return std::optional<nlohmann::json>();
  auto parsed = api::ParseJSON(text.ValueString());
  if (!parsed) return parsed.error();
  return std::optional<nlohmann::json>(std::move(*parsed));
}

template <class Options>
std::optional<ConversionError> TemplateToAPI(const std::optional<TemplateModel>& model, const char* block,
                                             std::optional<Options>* out) {
  if (!model) return std::nullopt;
  Options o;
  o.Template = OptionalText(model->Template);
  auto data = TemplateData(model->TemplateData);
  if (!data) return ConversionError{data.error(), tf::Path::Root("options").AtName(block).AtName("template_data")};
  o.TemplateData = std::move(*data);
  *out = std::move(o);
  return std::nullopt;
}

api::ProvisionerClaims ClaimsToAPI(const ClaimsModel& c) {
  api::ProvisionerClaims out;
  out.DisableRenewal = OptionalBool(c.DisableRenewal);
  out.AllowRenewalAfterExpiry = OptionalBool(c.AllowRenewalAfterExpiry);
  out.EnableSSHCA = OptionalBool(c.EnableSSHCA);
  out.MinTLSCertDuration = OptionalText(c.MinTLSCertDuration);
  out.MaxTLSCertDuration = OptionalText(c.MaxTLSCertDuration);
  out.DefaultTLSCertDuration = OptionalText(c.DefaultTLSCertDuration);
  out.MinUserSSHCertDuration = OptionalText(c.MinUserSSHCertDuration);
  out.MaxUserSSHCertDuration = OptionalText(c.MaxUserSSHCertDuration);
  out.DefaultUserSSHCertDuration = OptionalText(c.DefaultUserSSHCertDuration);
  out.MinHostSSHCertDuration = OptionalText(c.MinHostSSHCertDuration);
  out.MaxHostSSHCertDuration = OptionalText(c.MaxHostSSHCertDuration);
  out.DefaultHostSSHCertDuration = OptionalText(c.DefaultHostSSHCertDuration);
  return out;
}

// The nine duration members of a claims model, in the claims table's order.
constexpr tf::String ClaimsModel::*kDurations[] = {
    &ClaimsModel::MinTLSCertDuration,         &ClaimsModel::MaxTLSCertDuration,
    &ClaimsModel::DefaultTLSCertDuration,     &ClaimsModel::MinUserSSHCertDuration,
    &ClaimsModel::MaxUserSSHCertDuration,     &ClaimsModel::DefaultUserSSHCertDuration,
    &ClaimsModel::MinHostSSHCertDuration,     &ClaimsModel::MaxHostSSHCertDuration,
    &ClaimsModel::DefaultHostSSHCertDuration,
};

// The variant of the chosen block, installed with FromX.
std::optional<ConversionError> VariantToAPI(const Model& m, api::Provisioner& p) {
  auto set_error = [](const base::Error& e, const char* block, const char* attribute) {
    return ConversionError{e, P(block, attribute)};
  };
  auto installed = [](const base::Status& st) -> std::optional<ConversionError> {
    if (st.ok()) return std::nullopt;
    return ConversionError{st.error(), tf::Path()};
  };
  if (m.JWK) {
    api::JwkProvisioner v;
    v.EncryptedKey = m.JWK->EncryptedKey.ValueString();
    const std::string& key = m.JWK->Key.ValueString();
    if (auto st = ValidateJWK(key); !st.ok()) return ConversionError{st.error(), P("jwk", "key")};
    auto parsed = api::ParseJSON(key);
    if (!parsed) return ConversionError{parsed.error(), P("jwk", "key")};
    v.Key = std::move(*parsed);
    return installed(p.FromJwkProvisioner(v));
  }
  if (m.OIDC) {
    api::OidcProvisioner v;
    v.ClientID = m.OIDC->ClientID.ValueString();
    // The stored secret or its write-only twin (validation allows one).
    v.ClientSecret =
        m.OIDC->ClientSecret.IsNull() ? m.OIDC->ClientSecretWO.ValueString() : m.OIDC->ClientSecret.ValueString();
    v.ConfigurationEndpoint = m.OIDC->ConfigurationEndpoint.ValueString();
    auto admins = SetElements(m.OIDC->Admins);
    if (!admins) return set_error(admins.error(), "oidc", "admins");
    auto domains = SetElements(m.OIDC->Domains);
    if (!domains) return set_error(domains.error(), "oidc", "domains");
    auto groups = SetElements(m.OIDC->Groups);
    if (!groups) return set_error(groups.error(), "oidc", "groups");
    v.Admins = std::move(*admins);
    v.Domains = std::move(*domains);
    v.Groups = std::move(*groups);
    v.ListenAddress = OptionalText(m.OIDC->ListenAddress);
    v.TenantID = OptionalText(m.OIDC->TenantID);
    return installed(p.FromOidcProvisioner(v));
  }
  if (m.ACME) {
    api::AcmeProvisioner v;
    auto challenges = SetElements(m.ACME->Challenges);
    if (!challenges) return set_error(challenges.error(), "acme", "challenges");
    v.Challenges = ToNullable(std::move(*challenges));
    v.ForceCN = OptionalBool(m.ACME->ForceCN);
    v.RequireEAB = m.ACME->RequireEAB.ValueBool();
    return installed(p.FromAcmeProvisioner(v));
  }
  if (m.ACMEAttestation) {
    api::AcmeAttestationProvisioner v;
    auto formats = SetElements(m.ACMEAttestation->AttestationFormats);
    if (!formats) return set_error(formats.error(), "acme_attestation", "attestation_formats");
    auto roots = SetElements(m.ACMEAttestation->AttestationRoots);
    if (!roots) return set_error(roots.error(), "acme_attestation", "attestation_roots");
    v.AttestationFormats = ToNullable(std::move(*formats));
    v.AttestationRoots = std::move(*roots);
    v.ForceCN = OptionalBool(m.ACMEAttestation->ForceCN);
    v.RequireEAB = OptionalBool(m.ACMEAttestation->RequireEAB);
    return installed(p.FromAcmeAttestationProvisioner(v));
  }
  if (m.X5C) {
    api::X5cProvisioner v;
    auto roots = SetElements(m.X5C->Roots);
    if (!roots) return set_error(roots.error(), "x5c", "roots");
    v.Roots = ToNullable(std::move(*roots));
    return installed(p.FromX5cProvisioner(v));
  }
  if (m.AWS) {
    api::AwsProvisioner v;
    auto accounts = SetElements(m.AWS->Accounts);
    if (!accounts) return set_error(accounts.error(), "aws", "accounts");
    v.Accounts = ToNullable(std::move(*accounts));
    v.DisableTrustOnFirstUse = OptionalBool(m.AWS->DisableTrustOnFirstUse);
    v.DisableCustomSANs = OptionalBool(m.AWS->DisableCustomSANs);
    v.InstanceAge = OptionalText(m.AWS->InstanceAge);
    return installed(p.FromAwsProvisioner(v));
  }
  if (m.GCP) {
    api::GcpProvisioner v;
    auto projects = SetElements(m.GCP->ProjectIDs);
    if (!projects) return set_error(projects.error(), "gcp", "project_ids");
    auto accounts = SetElements(m.GCP->ServiceAccounts);
    if (!accounts) return set_error(accounts.error(), "gcp", "service_accounts");
    v.ProjectIDs = std::move(*projects);
    v.ServiceAccounts = std::move(*accounts);
    v.DisableTrustOnFirstUse = OptionalBool(m.GCP->DisableTrustOnFirstUse);
    v.DisableCustomSANs = OptionalBool(m.GCP->DisableCustomSANs);
    v.InstanceAge = OptionalText(m.GCP->InstanceAge);
    return installed(p.FromGcpProvisioner(v));
  }
  if (m.Azure) {
    api::AzureProvisioner v;
    v.TenantID = m.Azure->TenantID.ValueString();
    auto groups = SetElements(m.Azure->ResourceGroups);
    if (!groups) return set_error(groups.error(), "azure", "resource_groups");
    v.ResourceGroups = ToNullable(std::move(*groups));
    v.Audience = OptionalText(m.Azure->Audience);
    v.DisableTrustOnFirstUse = OptionalBool(m.Azure->DisableTrustOnFirstUse);
    v.DisableCustomSANs = OptionalBool(m.Azure->DisableCustomSANs);
    return installed(p.FromAzureProvisioner(v));
  }
  return std::nullopt;  // no block: the common members alone
}

// The converted value, its diagnostics appended to `diags`.
template <class V>
V Take(prior::Converted<V> c, tf::Diagnostics& diags) {
  diags.Append(c.diags);
  return std::move(c.value);
}

tf::Set KnownSet(const api::NullableList<std::string>& items) { return tf::Set::OfStrings(items.Items()); }

}  // namespace

const TypeBlock kTypeBlocks[8] = {
    {"jwk", api::ProvisionerTypeJWK},   {"oidc", api::ProvisionerTypeOIDC},
    {"acme", api::ProvisionerTypeACME}, {"acme_attestation", api::ProvisionerTypeACMEATTESTATION},
    {"x5c", api::ProvisionerTypeX5C},   {"aws", api::ProvisionerTypeAWS},
    {"gcp", api::ProvisionerTypeGCP},   {"azure", api::ProvisionerTypeAZURE},
};

tf::Diagnostics CheckTypeAndBlocks(const tf::String& type, const tf::String& name,
                                   const std::function<bool(const char*)>& set) {
  tf::Diagnostics diags;
  if (!type.IsKnown()) return diags;
  const std::string& t = type.ValueString();
  const tf::Path type_path = tf::Path::Root("type");
  const TypeBlock* own = nullptr;
  for (const auto& tb : kTypeBlocks) {
    if (tb.type == t) own = &tb;
  }
  if (own == nullptr) {
    std::string known;
    for (const auto& tb : kTypeBlocks) known += (known.empty() ? "" : ", ") + base::GoQuote(tb.type);
    // Create's text, then what to write instead.
    diags.AddAttributeError(type_path, "Kestrelon Invalid Provisioner",
                            "Unknown type for provisioner " + name.ValueString() + ". The type " + base::GoQuote(t) +
                                " is not one this provider manages; use one of " + known + ".");
    return diags;
  }
  if (!set(own->block)) {
    diags.AddAttributeError(type_path, "Kestrelon Invalid Provisioner",
                            messages::Sprintf("A provisioner of type %q needs its %s block.", t, own->block));
  }
  for (const auto& tb : kTypeBlocks) {
    if (&tb == own || !set(tb.block)) continue;
    diags.AddAttributeError(tf::Path::Root(tb.block), "Kestrelon Invalid Provisioner",
                            messages::Sprintf("The %s block is not allowed with type %q: give only the %s block.",
                                              tb.block, t, own->block));
  }
  return diags;
}

void AddConversionError(const ConversionError& failed, tf::Diagnostics& diags) {
  if (failed.path.empty()) {
    diags.AddError("Kestrelon API Client", failed.error.message);
  } else {
    diags.AddAttributeError(failed.path, "Kestrelon API Client", failed.error.message);
  }
}

tf::Diagnostics CheckDurations(const Model& m) {
  tf::Diagnostics diags;
  auto check = [&](const tf::String& value, const tf::Path& path) {
    // An empty text is sent as it is, and left to the platform.
    if (!value.IsKnown() || value.ValueString().empty() || prior::ParseDuration(value.ValueString())) return;
    diags.AddAttributeError(path, "Invalid provisioner duration",
                            messages::Sprintf("%s is %q, which is not a duration. Write a number with a unit, such as "
                                              "\"24h\", \"90m\" or \"1h30m\" (units: ns, us, ms, s, m, h).",
                                              path.String(), value.ValueString()));
  };
  if (m.Claims) {
    static const char* const kNames[] = {
        "min_tls_cert_duration",      "max_tls_cert_duration",      "default_tls_cert_duration",
        "min_user_ssh_cert_duration", "max_user_ssh_cert_duration", "default_user_ssh_cert_duration",
        "min_host_ssh_cert_duration", "max_host_ssh_cert_duration", "default_host_ssh_cert_duration",
    };
    for (size_t i = 0; i < std::size(kDurations); ++i) check((*m.Claims).*kDurations[i], P("claims", kNames[i]));
  }
  if (m.AWS) check(m.AWS->InstanceAge, P("aws", "instance_age"));
  if (m.GCP) check(m.GCP->InstanceAge, P("gcp", "instance_age"));
  return diags;
}

bool ClaimsModel::isEmpty() const {
  if (!DisableRenewal.IsNull() || !AllowRenewalAfterExpiry.IsNull() || !EnableSSHCA.IsNull()) return false;
  for (auto member : kDurations) {
    if (!(this->*member).IsNull()) return false;
  }
  return true;
}

namespace {

const tf::FieldTable<OIDCModel>& OIDCFields() {
  static const tf::FieldTable<OIDCModel> t = {
      tf::Field("client_id", &OIDCModel::ClientID),
      tf::Field("client_secret", &OIDCModel::ClientSecret),
      tf::Field("configuration_endpoint", &OIDCModel::ConfigurationEndpoint),
      tf::Field("admins", &OIDCModel::Admins),
      tf::Field("domains", &OIDCModel::Domains),
      tf::Field("groups", &OIDCModel::Groups),
      tf::Field("listen_address", &OIDCModel::ListenAddress),
      tf::Field("tenant_id", &OIDCModel::TenantID),
  };
  return t;
}

}  // namespace

const tf::FieldTable<Model>& ModelFields() {
  static const tf::FieldTable<ClaimsModel> claims = {
      tf::Field("disable_renewal", &ClaimsModel::DisableRenewal),
      tf::Field("allow_renewal_after_expiry", &ClaimsModel::AllowRenewalAfterExpiry),
      tf::Field("enable_ssh_ca", &ClaimsModel::EnableSSHCA),
      tf::Field("min_tls_cert_duration", &ClaimsModel::MinTLSCertDuration),
      tf::Field("max_tls_cert_duration", &ClaimsModel::MaxTLSCertDuration),
      tf::Field("default_tls_cert_duration", &ClaimsModel::DefaultTLSCertDuration),
      tf::Field("min_user_ssh_cert_duration", &ClaimsModel::MinUserSSHCertDuration),
      tf::Field("max_user_ssh_cert_duration", &ClaimsModel::MaxUserSSHCertDuration),
      tf::Field("default_user_ssh_cert_duration", &ClaimsModel::DefaultUserSSHCertDuration),
      tf::Field("min_host_ssh_cert_duration", &ClaimsModel::MinHostSSHCertDuration),
      tf::Field("max_host_ssh_cert_duration", &ClaimsModel::MaxHostSSHCertDuration),
      tf::Field("default_host_ssh_cert_duration", &ClaimsModel::DefaultHostSSHCertDuration),
  };
  static const tf::FieldTable<TemplateModel> templ = {
      tf::Field("template", &TemplateModel::Template),
      tf::Field("template_data", &TemplateModel::TemplateData),
  };
  static const tf::FieldTable<OptionsModel> options = {
      tf::Nested("x509", &OptionsModel::X509, templ),
      tf::Nested("ssh", &OptionsModel::SSH, templ),
  };
  static const tf::FieldTable<JWKModel> jwk = {
      tf::Field("key", &JWKModel::Key),
      tf::Field("encrypted_key", &JWKModel::EncryptedKey),
  };
  static const tf::FieldTable<ACMEModel> acme = {
      tf::Field("challenges", &ACMEModel::Challenges),
      tf::Field("force_cn", &ACMEModel::ForceCN),
      tf::Field("require_eab", &ACMEModel::RequireEAB),
  };
  static const tf::FieldTable<ACMEAttestationModel> acme_attestation = {
      tf::Field("attestation_formats", &ACMEAttestationModel::AttestationFormats),
      tf::Field("attestation_roots", &ACMEAttestationModel::AttestationRoots),
      tf::Field("force_cn", &ACMEAttestationModel::ForceCN),
      tf::Field("require_eab", &ACMEAttestationModel::RequireEAB),
  };
  static const tf::FieldTable<X5CModel> x5c = {tf::Field("roots", &X5CModel::Roots)};
  static const tf::FieldTable<AWSModel> aws = {
      tf::Field("accounts", &AWSModel::Accounts),
      tf::Field("disable_custom_sans", &AWSModel::DisableCustomSANs),
      tf::Field("disable_trust_on_first_use", &AWSModel::DisableTrustOnFirstUse),
      tf::Field("instance_age", &AWSModel::InstanceAge),
  };
  static const tf::FieldTable<GCPModel> gcp = {
      tf::Field("project_ids", &GCPModel::ProjectIDs),
      tf::Field("service_accounts", &GCPModel::ServiceAccounts),
      tf::Field("disable_custom_sans", &GCPModel::DisableCustomSANs),
      tf::Field("disable_trust_on_first_use", &GCPModel::DisableTrustOnFirstUse),
      tf::Field("instance_age", &GCPModel::InstanceAge),
  };
  static const tf::FieldTable<AzureModel> azure = {
      tf::Field("tenant_id", &AzureModel::TenantID),
      tf::Field("resource_groups", &AzureModel::ResourceGroups),
      tf::Field("audience", &AzureModel::Audience),
      tf::Field("disable_custom_sans", &AzureModel::DisableCustomSANs),
      tf::Field("disable_trust_on_first_use", &AzureModel::DisableTrustOnFirstUse),
  };
  static const tf::FieldTable<Model> t = {
      tf::Field("id", &Model::ID),
      tf::Field("authority_id", &Model::AuthorityID),
      tf::Field("name", &Model::Name),
      tf::Field("type", &Model::Type),
      tf::Field("created_at", &Model::CreatedAt),
      tf::Nested("claims", &Model::Claims, claims),
      tf::Nested("options", &Model::Options, options),
      tf::Nested("jwk", &Model::JWK, jwk),
      tf::Nested("oidc", &Model::OIDC, OIDCFields()),
      tf::Nested("acme", &Model::ACME, acme),
      tf::Nested("acme_attestation", &Model::ACMEAttestation, acme_attestation),
      tf::Nested("x5c", &Model::X5C, x5c),
      tf::Nested("aws", &Model::AWS, aws),
      tf::Nested("gcp", &Model::GCP, gcp),
      tf::Nested("azure", &Model::Azure, azure),
  };
  return t;
}

const tf::FieldTable<Model>& ResourceModelFields() {
  static const tf::FieldTable<OIDCModel> oidc = [] {
    tf::FieldTable<OIDCModel> t = OIDCFields();
    t.push_back(tf::Field("client_secret_wo", &OIDCModel::ClientSecretWO));
    t.push_back(tf::Field("client_secret_wo_version", &OIDCModel::ClientSecretWOVersion));
    return t;
  }();
  static const tf::FieldTable<Model> t = [] {
    tf::FieldTable<Model> fields = ModelFields();
    for (auto& f : fields)
      if (f.name == "oidc") f = tf::Nested("oidc", &Model::OIDC, oidc);
    return fields;
  }();
  return t;
}

std::variant<api::Provisioner, ConversionError> toAPI(const tf::Context& ctx, const Model& model) {
  (void)ctx;
  api::Provisioner p;
  if (!model.ID.IsNull()) p.Id = model.ID.ValueString();
  p.Name = model.Name.ValueString();
  p.Type = model.Type.ValueString();
  if (model.Claims) p.Claims = ClaimsToAPI(*model.Claims);
  if (model.Options) {
    api::ProvisionerOptions o;
    if (auto e = TemplateToAPI(model.Options->X509, "x509", &o.X509)) return *e;
    if (auto e = TemplateToAPI(model.Options->SSH, "ssh", &o.Ssh)) return *e;
    p.Options = std::move(o);
  }
  if (auto e = VariantToAPI(model, p)) return *e;
  return p;
}

namespace {

// The object of a root block in the getter, or null when it has none (the
// data source's configuration has no write-only attributes either).
tf::Value BlockOf(const tf::Context& ctx, const tf::AttributeGetter& getter, const char* block) {
  tf::Value v;
  if (getter.GetAttributeValue(ctx, tf::Path::Root(block), &v).HasError()) return tf::Value();
  return v;
}

// The secret the platform echoes is kept the usual way, except where the
// configuration had an oidc block without "client_secret": a secret sent
// from "client_secret_wo" (or none) must not come back into state.
template <class Reply, class Take>
tf::String ClientSecretOf(const tf::Context& ctx, const Reply& reply, const tf::AttributeGetter& prior, Take& take) {
  tf::Value oidc = BlockOf(ctx, prior, "oidc");
  const tf::Value* stored = oidc.IsKnown() ? oidc.Attribute("client_secret") : nullptr;
  if (stored && stored->IsNull()) return tf::String::Null();
  return take(prior::ToOptionalString(ctx, reply, prior, tf::Path::Root("oidc").AtName("client_secret")));
}

// "client_secret_wo_version" is the configuration's alone: the platform
// knows nothing of it.
tf::Int64 WriteOnlyVersionOf(const tf::Context& ctx, const tf::AttributeGetter& prior) {
  tf::Value oidc = BlockOf(ctx, prior, "oidc");
  const tf::Value* version = oidc.IsKnown() ? oidc.Attribute("client_secret_wo_version") : nullptr;
  if (!version) return tf::Int64::Null();
  return tf::Int64::FromValue(*version).value_or(tf::Int64::Null());
}

}  // namespace

FromAPIResult fromAPI(const tf::Context& ctx, const api::Provisioner& reply, const std::string& authority_id,
                      const tf::AttributeGetter& priorState) {
  FromAPIResult out;
  tf::Diagnostics& diags = out.diags;
  Model m;
  m.ID = tf::String::Of(reply.Id.value_or(""));
  m.AuthorityID = tf::String::Of(authority_id);
  m.Name = tf::String::Of(reply.Name);
  m.Type = tf::String::Of(reply.Type);
  m.CreatedAt = reply.CreatedAt ? tf::String::Of(reply.CreatedAt->FormatRFC3339()) : tf::String::Null();

  if (reply.Claims) {
    const api::ProvisionerClaims& c = *reply.Claims;
    ClaimsModel cm;
    auto b = [&](const std::optional<bool>& v, const char* attr) {
      return Take(prior::ToOptionalBool(ctx, v, priorState, P("claims", attr)), diags);
    };
    auto s = [&](const std::optional<std::string>& v, const char* attr) {
      return Take(prior::ToOptionalString(ctx, v, priorState, P("claims", attr)), diags);
    };
    cm.DisableRenewal = b(c.DisableRenewal, "disable_renewal");
    cm.AllowRenewalAfterExpiry = b(c.AllowRenewalAfterExpiry, "allow_renewal_after_expiry");
    cm.EnableSSHCA = b(c.EnableSSHCA, "enable_ssh_ca");
    cm.MinTLSCertDuration = s(c.MinTLSCertDuration, "min_tls_cert_duration");
    cm.MaxTLSCertDuration = s(c.MaxTLSCertDuration, "max_tls_cert_duration");
    cm.DefaultTLSCertDuration = s(c.DefaultTLSCertDuration, "default_tls_cert_duration");
    cm.MinUserSSHCertDuration = s(c.MinUserSSHCertDuration, "min_user_ssh_cert_duration");
    cm.MaxUserSSHCertDuration = s(c.MaxUserSSHCertDuration, "max_user_ssh_cert_duration");
    cm.DefaultUserSSHCertDuration = s(c.DefaultUserSSHCertDuration, "default_user_ssh_cert_duration");
    cm.MinHostSSHCertDuration = s(c.MinHostSSHCertDuration, "min_host_ssh_cert_duration");
    cm.MaxHostSSHCertDuration = s(c.MaxHostSSHCertDuration, "max_host_ssh_cert_duration");
    cm.DefaultHostSSHCertDuration = s(c.DefaultHostSSHCertDuration, "default_host_ssh_cert_duration");
    m.Claims = std::move(cm);
  }

  if (reply.Options && (reply.Options->X509 || reply.Options->Ssh)) {
    OptionsModel om;
    auto templ = [](const auto& o) {
      TemplateModel t;
      t.Template = o.Template ? tf::String::Of(*o.Template) : tf::String::Null();
      t.TemplateData = o.TemplateData ? tf::String::Of(api::CanonicalJSON(*o.TemplateData)) : tf::String::Null();
      return t;
    };
    if (reply.Options->X509) om.X509 = templ(*reply.Options->X509);
    if (reply.Options->Ssh) om.SSH = templ(*reply.Options->Ssh);
    m.Options = std::move(om);
  }

  // Each block's conversions; the first failing one ends the conversion
  // with its own diagnostics only.
  tf::Diagnostics block_diags;
  bool failed = false;
  auto take = [&](auto converted) {
    if (converted.diags.HasError() && !failed) {
      failed = true;
      block_diags = converted.diags;
    } else if (!failed) {
      block_diags.Append(converted.diags);
    }
    return std::move(converted.value);
  };
  auto parse_error = [&](const char* summary, const base::Status& st) {
    diags.AddError(summary, messages::Sprintf("provisioner %s: %v", reply.Name, st.error()));
    return out;
  };

  const std::string& type = reply.Type;
  if (type == api::ProvisionerTypeJWK) {
    api::JwkProvisioner v;
    if (auto st = reply.AsJwkProvisioner(&v); !st.ok()) return parse_error("Parse JWK Provisioner", st);
    JWKModel b;
    b.Key = tf::String::Of(api::CanonicalJSON(v.Key));
    b.EncryptedKey = take(prior::ToOptionalString(ctx, v.EncryptedKey, priorState, P("jwk", "encrypted_key")));
    m.JWK = std::move(b);
  } else if (type == api::ProvisionerTypeOIDC) {
    api::OidcProvisioner v;
    if (auto st = reply.AsOidcProvisioner(&v); !st.ok()) return parse_error("Parse OIDC Provisioner", st);
    OIDCModel b;
    b.ClientID = tf::String::Of(v.ClientID);
    b.ConfigurationEndpoint = tf::String::Of(v.ConfigurationEndpoint);
    b.ClientSecret = ClientSecretOf(ctx, v.ClientSecret, priorState, take);
    b.ClientSecretWOVersion = WriteOnlyVersionOf(ctx, priorState);
    b.Admins = take(prior::ToOptionalSet(ctx, v.Admins, priorState, P("oidc", "admins")));
    b.Domains = take(prior::ToOptionalSet(ctx, v.Domains, priorState, P("oidc", "domains")));
    b.Groups = take(prior::ToOptionalSet(ctx, v.Groups, priorState, P("oidc", "groups")));
    b.ListenAddress = take(prior::ToOptionalString(ctx, v.ListenAddress, priorState, P("oidc", "listen_address")));
    b.TenantID = take(prior::ToOptionalString(ctx, v.TenantID, priorState, P("oidc", "tenant_id")));
    m.OIDC = std::move(b);
  } else if (type == api::ProvisionerTypeACME) {
    api::AcmeProvisioner v;
    if (auto st = reply.AsAcmeProvisioner(&v); !st.ok()) return parse_error("Parse ACME Provisioner", st);
    ACMEModel b;
    b.Challenges = KnownSet(v.Challenges);
    b.ForceCN = v.ForceCN ? tf::Bool::Of(*v.ForceCN) : tf::Bool::Null();
    b.RequireEAB = tf::Bool::Of(v.RequireEAB);
    m.ACME = std::move(b);
  } else if (type == api::ProvisionerTypeACMEATTESTATION) {
    api::AcmeAttestationProvisioner v;
    if (auto st = reply.AsAcmeAttestationProvisioner(&v); !st.ok()) {
      return parse_error("Parse ACME Attestation Provisioner", st);
    }
    ACMEAttestationModel b;
    b.AttestationFormats = KnownSet(v.AttestationFormats);
    b.RequireEAB = v.RequireEAB ? tf::Bool::Of(*v.RequireEAB) : tf::Bool::Null();
    b.ForceCN = v.ForceCN ? tf::Bool::Of(*v.ForceCN) : tf::Bool::Null();
    b.AttestationRoots =
        take(prior::ToOptionalSet(ctx, v.AttestationRoots, priorState, P("acme_attestation", "attestation_roots")));
    m.ACMEAttestation = std::move(b);
  } else if (type == api::ProvisionerTypeX5C) {
    api::X5cProvisioner v;
    if (auto st = reply.AsX5cProvisioner(&v); !st.ok()) return parse_error("Parse X5C Provisioner", st);
    m.X5C = X5CModel{KnownSet(v.Roots)};
  } else if (type == api::ProvisionerTypeAWS) {
    api::AwsProvisioner v;
    if (auto st = reply.AsAwsProvisioner(&v); !st.ok()) return parse_error("Parse AWS Provisioner", st);
    AWSModel b;
    b.Accounts = KnownSet(v.Accounts);
    b.InstanceAge =
        take(prior::ToEqualString(ctx, v.InstanceAge, priorState, P("aws", "instance_age"), prior::IsDurationEqual));
    b.DisableTrustOnFirstUse =
        take(prior::ToOptionalBool(ctx, v.DisableTrustOnFirstUse, priorState, P("aws", "disable_trust_on_first_use")));
    b.DisableCustomSANs =
        take(prior::ToOptionalBool(ctx, v.DisableCustomSANs, priorState, P("aws", "disable_custom_sans")));
    m.AWS = std::move(b);
  } else if (type == api::ProvisionerTypeGCP) {
    api::GcpProvisioner v;
    if (auto st = reply.AsGcpProvisioner(&v); !st.ok()) return parse_error("Parse GCP Provisioner", st);
    GCPModel b;
    b.ServiceAccounts = take(prior::ToOptionalSet(ctx, v.ServiceAccounts, priorState, P("gcp", "service_accounts")));
    b.ProjectIDs = take(prior::ToOptionalSet(ctx, v.ProjectIDs, priorState, P("gcp", "project_ids")));
    b.InstanceAge =
        take(prior::ToEqualString(ctx, v.InstanceAge, priorState, P("gcp", "instance_age"), prior::IsDurationEqual));
    b.DisableTrustOnFirstUse =
        take(prior::ToOptionalBool(ctx, v.DisableTrustOnFirstUse, priorState, P("gcp", "disable_trust_on_first_use")));
    b.DisableCustomSANs =
        take(prior::ToOptionalBool(ctx, v.DisableCustomSANs, priorState, P("gcp", "disable_custom_sans")));
    m.GCP = std::move(b);
  } else if (type == api::ProvisionerTypeAZURE) {
    api::AzureProvisioner v;
    if (auto st = reply.AsAzureProvisioner(&v); !st.ok()) return parse_error("Parse Azure Provisioner", st);
    AzureModel b;
    b.ResourceGroups = KnownSet(v.ResourceGroups);
    b.TenantID = tf::String::Of(v.TenantID);
    b.DisableTrustOnFirstUse = take(
        prior::ToOptionalBool(ctx, v.DisableTrustOnFirstUse, priorState, P("azure", "disable_trust_on_first_use")));
    b.DisableCustomSANs =
        take(prior::ToOptionalBool(ctx, v.DisableCustomSANs, priorState, P("azure", "disable_custom_sans")));
    b.Audience = take(prior::ToOptionalString(ctx, v.Audience, priorState, P("azure", "audience")));
    m.Azure = std::move(b);
  } else {
    diags.AddError("Kestrelon Invalid Provisioner", "Unknown type for provisioner " + reply.Name);
    return out;
  }
  if (failed) {
    out.diags = std::move(block_diags);
    return out;
  }
  diags.Append(block_diags);
  if (diags.HasError()) return out;
  out.model = std::move(m);
  return out;
}

bool durationEqual(const tf::String& a, const tf::String& b) {
  if (a.IsNull() || b.IsNull()) return false;
  auto da = prior::ParseDuration(a.ValueString());
  auto db = prior::ParseDuration(b.ValueString());
  return da && db && *da == *db;
}

void useConfiguredDurationIfEqual(const std::optional<ClaimsModel>& configured, std::optional<ClaimsModel>& api) {
  if (!configured || !api) return;
  for (auto member : kDurations) {
    if (durationEqual((*configured).*member, (*api).*member)) (*api).*member = (*configured).*member;
  }
}

void KeepPriorSpellings(const Model& prior, Model& model) {
  if (prior.JWK && model.JWK && prior::IsJSONEqual(model.JWK->Key.ValueString(), prior.JWK->Key.ValueString())) {
    model.JWK->Key = prior.JWK->Key;
  }
  // Template data keeps the user's spelling the same way; a reply that
  // really differs replaces it.
  if (prior.Options && model.Options) {
    auto keep = [](const std::optional<TemplateModel>& p, std::optional<TemplateModel>& m) {
      if (p && m && !p->TemplateData.IsNull() && !p->TemplateData.IsUnknown() && !m->TemplateData.IsNull() &&
          prior::IsJSONEqual(m->TemplateData.ValueString(), p->TemplateData.ValueString())) {
        m->TemplateData = p->TemplateData;
      }
    };
    keep(prior.Options->X509, model.Options->X509);
    keep(prior.Options->SSH, model.Options->SSH);
  }
  if (!prior.Claims && model.Claims && model.Claims->isEmpty()) model.Claims.reset();
  // The reverse: a block the user wrote with nothing in it, which the reply
  // leaves out, stays as written rather than turning null after the apply.
  if (prior.Claims && prior.Claims->isEmpty() && !model.Claims) model.Claims = ClaimsModel{};
  if (prior.Options && !prior.Options->X509 && !prior.Options->SSH && !model.Options) model.Options = OptionsModel{};
  useConfiguredDurationIfEqual(prior.Claims, model.Claims);
}

std::string ProvisionerKey(const Model& model) {
  return model.ID.ValueString().empty() ? model.Name.ValueString() : model.ID.ValueString();
}

calls::Identity LookupIdentity(const Model& model) {
  if (!model.ID.ValueString().empty()) return {"id", model.ID.ValueString()};
  return {"name", model.Name.ValueString()};
}

std::optional<base::Error> MissingID(const api::Provisioner& reply) {
  if (reply.Id.value_or("").empty()) return base::Error{messages::Sprintf("the reply has no %q", "id")};
  return std::nullopt;
}

}  // namespace kestrelon::provider::provisioner
