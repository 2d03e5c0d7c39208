/*
 * Describes the provisioner in attribute tables and uses them to convert between Terraform's model
 * and the API's record. Attributes() holds the common rows and nests the type blocks, whose
 * variants are converted separately through Blocks(), keyed by provisioner type. ToApi fills the
 * common part, then template data, then the variant the type names; FromApi goes the other way,
 * with the prior model supplying what the reply does not. CheckTypeAndBlocks and CheckDurations
 * examine a configuration, KeepWrittenBlocks evens out empty blocks, and RefusalMembers pairs API
 * member names with attribute paths. The tables are static and built on first use.
 */
#include "provider/provisioner/model.h"

#include <deque>
#include <map>
#include <utility>

#include "apiclient/v20231101/gojson.h"
#include "base/text.h"
#include "provider/attributes/write_only.h"
#include "provider/messages/format.h"
#include "provider/prior/equal.h"
#include "provider/provisioner/jwk.h"

namespace kestrelon::provider::provisioner {

using namespace attributes;  // NOLINT(google-build-using-namespace): the table's flags

namespace {

constexpr const char* kSchemaSummary = "Parse Kestrelon OpenAPI schema";
// The summary of what ToApi refuses.
constexpr const char* kConversionSummary = "Kestrelon API Client";
constexpr const char* kJWKFallback =
    "[provisioner](https://docs.kestrelon.com/platform/provisioners#jwk) that uses public-key cryptography to sign "
    "and validate a JSON Web Token (JWT).";
constexpr const char* kOIDCFallback =
    "[provisioner](https://docs.kestrelon.com/platform/provisioners#oidc) that trusts an OAuth provider's ID tokens "
    "for authentication.";

// Every attribute inside claims, options and the type blocks forces a new
// provisioner; the data source computes them all.
constexpr Flags kNeeded = kRequired | kRequiresReplace;
constexpr Flags kLeaf = kOptional | kRequiresReplace;
// Terraform fills in the default while planning, and it requires an attribute with a default to be
// computed as well as optional.
constexpr Flags kFalseByDefault = kOptional | kComputed | kDefaultFalse | kRequiresReplace;
// Rows take their flags in the order resource, data source, API conversion. This one goes in the
// second place, for values the data source reports and the user cannot set there.
constexpr Flags kShown = kComputed;
constexpr Flags kKept = kSend | kKeepEmpty;
constexpr Flags kDuration = kSend | kKeepEmpty | kKeepEqual;

// A boolean or a set left out (or, after an import, read back as nothing)
// means what the platform's false or empty set means: adopting an object
// plans no replacement for it.
template <class Entry>
Entry Leaf(Entry e) {
  // Other kinds, such as strings, pass through unchanged, so a table can send its rows through
  // this helper without sorting them first.
  if (e.attribute.kind == tf::Attribute::Kind::kBool) e.SemanticEquality(tf::Equality::NullIsFalse());
  if (e.attribute.kind == tf::Attribute::Kind::kSet) e.SemanticEquality(tf::Equality::NullIsEmpty());
  return e;
}

using ClaimsTable = attributes::Table<ClaimsModel, api::ProvisionerClaims>;
const ClaimsTable& Claims() {
  using C = api::ProvisionerClaims;
  using M = ClaimsModel;
  auto row = [](auto&&... args) { return Leaf(ClaimsTable::Row(std::forward<decltype(args)>(args)...)); };
  // The equality does a second job: CheckDurationsIn recognises a duration attribute by comparing
  // its text_equal with that of prior::kDurationEquality. A duration row added without it would be
  // treated as plain text and its spelling left unchecked.
  auto duration = [](auto&&... args) {
    return ClaimsTable::Row(std::forward<decltype(args)>(args)...).SemanticEquality(prior::kDurationEquality);
  };
  static const ClaimsTable kTable(
      "provisionerClaims", kSchemaSummary,
      {
          row("disable_renewal", &M::disable_renewal, &C::DisableRenewal, "disableRenewal", kLeaf, kShown, kKept),
          row("allow_renewal_after_expiry", &M::allow_renewal_after_expiry, &C::AllowRenewalAfterExpiry,
              "allowRenewalAfterExpiry", kLeaf, kShown, kKept),
          row("enable_ssh_ca", &M::enable_ssh_ca, &C::EnableSSHCA, "enableSSHCA", kLeaf, kShown, kKept),
          duration("min_tls_cert_duration", &M::min_tls_cert_duration, &C::MinTLSCertDuration, "minTLSCertDuration",
                   kLeaf, kShown, kDuration),
          duration("max_tls_cert_duration", &M::max_tls_cert_duration, &C::MaxTLSCertDuration, "maxTLSCertDuration",
                   kLeaf, kShown, kDuration),
          duration("default_tls_cert_duration", &M::default_tls_cert_duration, &C::DefaultTLSCertDuration,
                   "defaultTLSCertDuration", kLeaf, kShown, kDuration),
          duration("min_user_ssh_cert_duration", &M::min_user_ssh_cert_duration, &C::MinUserSSHCertDuration,
                   "minUserSSHCertDuration", kLeaf, kShown, kDuration),
          duration("max_user_ssh_cert_duration", &M::max_user_ssh_cert_duration, &C::MaxUserSSHCertDuration,
                   "maxUserSSHCertDuration", kLeaf, kShown, kDuration),
          duration("default_user_ssh_cert_duration", &M::default_user_ssh_cert_duration, &C::DefaultUserSSHCertDuration,
                   "defaultUserSSHCertDuration", kLeaf, kShown, kDuration),
          duration("min_host_ssh_cert_duration", &M::min_host_ssh_cert_duration, &C::MinHostSSHCertDuration,
                   "minHostSSHCertDuration", kLeaf, kShown, kDuration),
          duration("max_host_ssh_cert_duration", &M::max_host_ssh_cert_duration, &C::MaxHostSSHCertDuration,
                   "maxHostSSHCertDuration", kLeaf, kShown, kDuration),
          duration("default_host_ssh_cert_duration", &M::default_host_ssh_cert_duration, &C::DefaultHostSSHCertDuration,
                   "defaultHostSSHCertDuration", kLeaf, kShown, kDuration),
      });
  return kTable;
}

// The X.509 and the SSH templates, alike but for their records. Template
// data is sent by ToApi, which parses it.
template <class R>
const attributes::Table<TemplateModel, R>& Templates(const char* component) {
  using T = attributes::Table<TemplateModel, R>;
  // Being static inside a template, there is one table for each record type R, and the component
  // of the first call is the one it keeps. Options() uses a single component per record type; a
  // second component for the same R would have no effect. template_data has no kSend because
  // TemplateDataToApi sets that member after the table has run.
  static const T kTable(component, kSchemaSummary,
                        {
                            T::Row("template", &TemplateModel::template_text, &R::Template, "template", kLeaf, kShown,
                                   kSend | kNullWhenAbsent),
                            T::Row("template_data", &TemplateModel::template_data, &R::TemplateData, "templateData",
                                   kLeaf, kShown, kNullWhenAbsent | kKeepEqual)
                                .SemanticEquality(prior::kJSONEquality),
                        });
  return kTable;
}

using OptionsTable = attributes::Table<OptionsModel, api::ProvisionerOptions>;
const OptionsTable& Options() {
  using O = api::ProvisionerOptions;
  static const OptionsTable kTable(
      "provisionerOptions", kSchemaSummary,
      {
          OptionsTable::Object("x509", &OptionsModel::x509, &O::X509, Templates<api::X509Options>("x509Options"),
                               "x509", kOptional, kShown, kSend)
              .DescribedByInner(),
          OptionsTable::Object("ssh", &OptionsModel::ssh, &O::Ssh, Templates<api::SshOptions>("sshOptions"), "ssh",
                               kOptional, kShown, kSend)
              .DescribedByInner(),
      });
  return kTable;
}

// The type blocks. What a table cannot say is ToApi's and FromApi's: the
// JWK key (checked, then sent as JSON), the always-sent encrypted key, the
// OIDC secret and its write-only twin.
using JWKTable = attributes::Table<JWKModel, api::JwkProvisioner>;
const JWKTable& Jwk() {
  using V = api::JwkProvisioner;
  // Neither row has kSend: the function given to Convert in Blocks() sets both members itself, the
  // key after validation and the encrypted key even when it is not set. Adding a row here with
  // kSend needs no change there.
  static const JWKTable kTable("jwkProvisioner", kSchemaSummary,
                               {
                                   JWKTable::Row("key", &JWKModel::key, &V::Key, "key", kNeeded, kShown, kKeepEqual)
                                       .SemanticEquality(prior::kJSONEquality),
                                   JWKTable::Row("encrypted_key", &JWKModel::encrypted_key, &V::EncryptedKey,
                                                 "encryptedKey", kLeaf, kShown, kKeepEmpty),
                               });
  return kTable;
}

using OIDCTable = attributes::Table<OIDCModel, api::OidcProvisioner>;
const OIDCTable& Oidc() {
  using V = api::OidcProvisioner;
  using M = OIDCModel;
  auto row = [](auto&&... args) { return Leaf(OIDCTable::Row(std::forward<decltype(args)>(args)...)); };
  // client_secret has no kSend, as Blocks() chooses between it and client_secret_wo. Terraform
  // does not store a write-only value, so it cannot notice that client_secret_wo changed;
  // client_secret_wo_version is an ordinary stored number, and raising it is what plans a new
  // provisioner with the new secret.
  static const OIDCTable kTable(
      "oidcProvisioner", kSchemaSummary,
      {
          row("client_id", &M::client_id, &V::ClientID, "clientID", kNeeded, kShown, kSend),
          row("client_secret", &M::client_secret, &V::ClientSecret, "clientSecret", kLeaf | kSensitive,
              kShown | kSensitive, kKeepEmpty),
          row("configuration_endpoint", &M::configuration_endpoint, &V::ConfigurationEndpoint, "configurationEndpoint",
              kNeeded, kShown, kSend),
          row("admins", &M::admins, &V::Admins, "admins", kLeaf, kShown, kKept),
          row("domains", &M::domains, &V::Domains, "domains", kLeaf, kShown, kKept),
          row("groups", &M::groups, &V::Groups, "groups", kLeaf, kShown, kKept),
          row("listen_address", &M::listen_address, &V::ListenAddress, "listenAddress", kLeaf, kShown, kKept),
          row("tenant_id", &M::tenant_id, &V::TenantID, "tenantID", kLeaf, kShown, kKept),
          // The secret without a copy in state: the resource's alone.
          OIDCTable::Own("client_secret_wo", &M::client_secret_wo, "", kOptional | kSensitive | kWriteOnly, kAbsent)
              .DescribedBy("clientSecret")
              .Wrap([](const std::string& text) {
                return attributes::WriteOnlyDescription("client_secret", "client_secret_wo_version", "provisioner",
                                                        text);
              }),
          OIDCTable::Own("client_secret_wo_version", &M::client_secret_wo_version,
                         attributes::WriteOnlyVersionDescription("client_secret_wo", "provisioner"),
                         kOptional | kRequiresReplace, kAbsent),
      });
  return kTable;
}

using ACMETable = attributes::Table<ACMEModel, api::AcmeProvisioner>;
const ACMETable& Acme() {
  using V = api::AcmeProvisioner;
  auto row = [](auto&&... args) { return Leaf(ACMETable::Row(std::forward<decltype(args)>(args)...)); };
  static const ACMETable kTable(
      "acmeProvisioner", kSchemaSummary,
      {
          row("challenges", &ACMEModel::challenges, &V::Challenges, "challenges", kNeeded, kShown, kSend),
          row("require_eab", &ACMEModel::require_eab, &V::RequireEAB, "requireEAB", kNeeded, kShown, kSend),
          row("force_cn", &ACMEModel::force_cn, &V::ForceCN, "forceCN", kFalseByDefault, kShown,
              kSend | kNullWhenAbsent),
      });
  return kTable;
}

using AttestationTable = attributes::Table<ACMEAttestationModel, api::AcmeAttestationProvisioner>;
const AttestationTable& AcmeAttestation() {
  using V = api::AcmeAttestationProvisioner;
  using M = ACMEAttestationModel;
  auto row = [](auto&&... args) { return Leaf(AttestationTable::Row(std::forward<decltype(args)>(args)...)); };
  // Unlike the acme block, where require_eab must be written, both booleans here default to false
  // when left out.
  static const AttestationTable kTable(
      "acmeAttestationProvisioner", kSchemaSummary,
      {
          row("attestation_formats", &M::attestation_formats, &V::AttestationFormats, "attestationFormats", kNeeded,
              kShown, kSend),
          row("attestation_roots", &M::attestation_roots, &V::AttestationRoots, "attestationRoots", kLeaf, kShown,
              kKept),
          row("require_eab", &M::require_eab, &V::RequireEAB, "requireEAB", kFalseByDefault, kShown,
              kSend | kNullWhenAbsent),
          row("force_cn", &M::force_cn, &V::ForceCN, "forceCN", kFalseByDefault, kShown, kSend | kNullWhenAbsent),
      });
  return kTable;
}

using X5CTable = attributes::Table<X5CModel, api::X5cProvisioner>;
const X5CTable& X5c() {
  static const X5CTable kTable(
      "x5cProvisioner", kSchemaSummary,
      {
          Leaf(X5CTable::Row("roots", &X5CModel::roots, &api::X5cProvisioner::Roots, "roots", kNeeded, kShown, kSend)),
      });
  return kTable;
}

using AWSTable = attributes::Table<AWSModel, api::AwsProvisioner>;
const AWSTable& Aws() {
  using V = api::AwsProvisioner;
  using M = AWSModel;
  auto row = [](auto&&... args) { return Leaf(AWSTable::Row(std::forward<decltype(args)>(args)...)); };
  // instance_age is text, so Leaf leaves it alone and the duration equality is added to the
  // finished row. That also brings it under CheckDurations.
  static const AWSTable kTable(
      "awsProvisioner", kSchemaSummary,
      {
          row("accounts", &M::accounts, &V::Accounts, "accounts", kNeeded, kShown, kSend),
          row("instance_age", &M::instance_age, &V::InstanceAge, "instanceAge", kLeaf, kShown, kDuration)
              .SemanticEquality(prior::kDurationEquality),
          row("disable_trust_on_first_use", &M::disable_trust_on_first_use, &V::DisableTrustOnFirstUse,
              "disableTrustOnFirstUse", kLeaf, kShown, kKept),
          row("disable_custom_sans", &M::disable_custom_sans, &V::DisableCustomSANs, "disableCustomSANs", kLeaf, kShown,
              kKept),
      });
  return kTable;
}

using GCPTable = attributes::Table<GCPModel, api::GcpProvisioner>;
const GCPTable& Gcp() {
  using V = api::GcpProvisioner;
  using M = GCPModel;
  auto row = [](auto&&... args) { return Leaf(GCPTable::Row(std::forward<decltype(args)>(args)...)); };
  static const GCPTable kTable(
      "gcpProvisioner", kSchemaSummary,
      {
          row("project_ids", &M::project_ids, &V::ProjectIDs, "projectIDs", kNeeded, kShown, kKept),
          row("service_accounts", &M::service_accounts, &V::ServiceAccounts, "serviceAccounts", kNeeded, kShown, kKept),
          row("instance_age", &M::instance_age, &V::InstanceAge, "instanceAge", kLeaf, kShown, kDuration)
              .SemanticEquality(prior::kDurationEquality),
          row("disable_trust_on_first_use", &M::disable_trust_on_first_use, &V::DisableTrustOnFirstUse,
              "disableTrustOnFirstUse", kLeaf, kShown, kKept),
          row("disable_custom_sans", &M::disable_custom_sans, &V::DisableCustomSANs, "disableCustomSANs", kLeaf, kShown,
              kKept),
      });
  return kTable;
}

using AzureTable = attributes::Table<AzureModel, api::AzureProvisioner>;
const AzureTable& Azure() {
  using V = api::AzureProvisioner;
  using M = AzureModel;
  auto row = [](auto&&... args) { return Leaf(AzureTable::Row(std::forward<decltype(args)>(args)...)); };
  static const AzureTable kTable(
      "azureProvisioner", kSchemaSummary,
      {
          row("tenant_id", &M::tenant_id, &V::TenantID, "tenantID", kNeeded, kShown, kSend),
          row("resource_groups", &M::resource_groups, &V::ResourceGroups, "resourceGroups", kNeeded, kShown, kSend),
          row("audience", &M::audience, &V::Audience, "audience", kLeaf, kShown, kKept),
          row("disable_trust_on_first_use", &M::disable_trust_on_first_use, &V::DisableTrustOnFirstUse,
              "disableTrustOnFirstUse", kLeaf, kShown, kKept),
          row("disable_custom_sans", &M::disable_custom_sans, &V::DisableCustomSANs, "disableCustomSANs", kLeaf, kShown,
              kKept),
      });
  return kTable;
}

// A type block's row: described by its component, with the sentence that
// ties it to its type.
template <class Sub, class Variant>
Table::Entry TypeBlockRow(const char* block, std::optional<Sub> Model::*member,
                          const attributes::Table<Sub, Variant>& inner, const char* type, const char* fallback = "") {
  // OwnObject leaves the block out of the common conversion, because the API keeps these settings
  // in a variant that Convert reads and writes. The block is optional in the resource and computed
  // in the data source. With "X5C" as the type, the resource's description gains "This object is
  // required when type is `X5C`", and the data source's says when it is populated.
  return Table::OwnObject(block, member, inner, "", kOptional, kComputed)
      .DescribedByInner(fallback)
      .Note(messages::Sprintf(" This object is required when type is `%s` and is otherwise ignored.", type))
      .DataSourceNote(messages::Sprintf(" This object is populated when type is `%s`.", type));
}

}  // namespace

// The rows common to all types, plus one row for each type block. Schemas, the reading of
// configurations, conversion in both directions and RefusalMembers draw on this table, so a new
// row takes effect in each of them. The id is computed in the resource and keeps its stored value
// in later plans; in the data source, id and name are both optional because either can identify
// the provisioner.
const Table& Attributes() {
  using P = api::Provisioner;
  constexpr const char* kEitherNote = " Either id or name must be set.";
  static const Table kTable(
      "provisioner", kSchemaSummary,
      {
          Table::Row("id", &Model::id, &P::Id, "id", kComputed | kUseStateForUnknown, kOptional, kSend)
              .DataSourceNote(kEitherNote),
          Table::Own("authority_id", &Model::authority_id, "The UUID of the authority this provisioner is attached to",
                     kRequired | kRequiresReplace, kRequired),
          Table::Row("name", &Model::name, &P::Name, "name", kNeeded, kOptional, kSend).DataSourceNote(kEitherNote),
          Table::Row("type", &Model::type, &P::Type, "type", kNeeded, kComputed, kSend),
          Table::Row("created_at", &Model::created_at, &P::CreatedAt, "createdAt", kComputed | kUseStateForUnknown,
                     kComputed, kNullWhenAbsent),
          Table::Object("claims", &Model::claims, &P::Claims, Claims(), "claims", kOptional, kComputed, kSend)
              .DescribedByInner(),
          Table::Object("options", &Model::options, &P::Options, Options(), "options", kOptional, kComputed, kSend)
              .DescribedByInner(),
          TypeBlockRow("jwk", &Model::jwk, Jwk(), "JWK", kJWKFallback),
          TypeBlockRow("oidc", &Model::oidc, Oidc(), "OIDC", kOIDCFallback),
          TypeBlockRow("acme", &Model::acme, Acme(), "ACME"),
          TypeBlockRow("acme_attestation", &Model::acme_attestation, AcmeAttestation(), "ACME_ATTESTATION"),
          TypeBlockRow("x5c", &Model::x5c, X5c(), "X5C"),
          TypeBlockRow("aws", &Model::aws, Aws(), "AWS"),
          TypeBlockRow("gcp", &Model::gcp, Gcp(), "GCP"),
          TypeBlockRow("azure", &Model::azure, Azure(), "AZURE"),
      });
  return kTable;
}

// Pairs the name of each block with the API's type for it. CheckTypeAndBlocks relies on this list
// to know which types exist. A new type needs an entry here and a larger array bound, and also a
// TypeBlockRow in Attributes(), a conversion in Blocks() and a line in RefusalMembers; the
// compiler does not check that these four agree.
const TypeBlock kTypeBlocks[8] = {
    {"jwk", api::ProvisionerTypeJWK},   {"oidc", api::ProvisionerTypeOIDC},
    {"acme", api::ProvisionerTypeACME}, {"acme_attestation", api::ProvisionerTypeACMEATTESTATION},
    {"x5c", api::ProvisionerTypeX5C},   {"aws", api::ProvisionerTypeAWS},
    {"gcp", api::ProvisionerTypeGCP},   {"azure", api::ProvisionerTypeAZURE},
};

namespace {

tf::Path At(const char* block, const char* attribute) { return tf::Path::Root(block).AtName(attribute); }

// Template data travels as a JSON value; false after the error.
template <class Options>
bool TemplateDataToApi(const std::optional<TemplateModel>& model, const char* block, std::optional<Options>& out,
                       tf::Diagnostics& diags) {
  // Nothing to convert counts as success. The caller reads false as "an error was added, stop".
  if (!model || !out || model->template_data.IsNull()) return true;
  auto parsed = api::ParseJSON(model->template_data.ValueString());
  if (!parsed) {
    diags.AddAttributeError(tf::Path::Root("options").AtName(block).AtName("template_data"), kConversionSummary,
                            parsed.error().message);
    return false;
  }
  // Attributes().ToApi ran before this and left the member to this function, so the parsed value
  // is put straight into the outgoing record.
  out->TemplateData = std::move(*parsed);
  return true;
}

// How one type block converts: the variant from the block (nothing when the
// block is not set) and the block from a reply of its type.
struct BlockConversion {
  // Adds its errors to the diagnostics and returns nothing, so callers must look there before
  // using the provisioner.
  std::function<void(const Model&, api::Provisioner&, tf::Diagnostics&)> to_api;
  // Takes the partly filled model by value and returns it with the type block added, or nullopt
  // after adding an error.
  std::function<std::optional<Model>(const api::Provisioner&, const Model& prior, Model, tf::Diagnostics&)> from_api;
};

// `fix` finishes the variant (false after adding an error); `parse_summary`
// names a reply whose variant does not decode.
template <class Sub, class Variant, class Fix>
BlockConversion Convert(std::optional<Sub> Model::*member, const attributes::Table<Sub, Variant>& table,
                        base::Status (api::Provisioner::*from)(const Variant&),
                        base::Status (api::Provisioner::*as)(Variant*) const, const char* parse_summary, Fix fix) {
  // Both lambdas keep a reference to the table, which is valid because the tables passed in are
  // function-local statics. The pointers to members let one body serve all the types: the block is
  // reached through m.*member and the variant through from and as.
  BlockConversion c;
  c.to_api = [member, &table, from, fix](const Model& m, api::Provisioner& p, tf::Diagnostics& diags) {
    // A missing block sends no variant and adds no error here; CheckTypeAndBlocks is what reports
    // it to the user.
    if (!(m.*member)) return;
    Variant v = table.ToApi(*(m.*member));
    // fix has to run between the table and the store below. It needs the variant the table has
    // filled, and from takes the variant as const, so members set after that call would not reach
    // the provisioner.
    if (!fix(m, *(m.*member), v, diags)) return;
    if (base::Status st = (p.*from)(v); !st.ok()) diags.AddError(kConversionSummary, st.error().message);
  };
  c.from_api = [member, &table, as, parse_summary](const api::Provisioner& reply, const Model& prior, Model m,
                                                   tf::Diagnostics& diags) -> std::optional<Model> {
    Variant v;
    if (base::Status st = (reply.*as)(&v); !st.ok()) {
      diags.AddError(parse_summary, messages::Sprintf("provisioner %s: %v", reply.Name, st.error()));
      return std::nullopt;
    }
    const Sub empty{};
    // The prior block lets the table compare the reply with what was written before. Without one,
    // as in the data source, an empty block takes its place.
    m.*member = table.FromApi(v, (prior.*member) ? *(prior.*member) : empty);
    return m;
  };
  return c;
}

// Generic parameters let this one lambda serve blocks whose table says everything, whatever their
// model and variant types are.
const auto kNothingToFix = [](const Model&, const auto&, auto&, tf::Diagnostics&) { return true; };

// Built once, on first use, and shared by both directions: ToApi looks up the model's type and
// FromApi the reply's.
const std::map<std::string_view, BlockConversion>& Blocks() {
  using P = api::Provisioner;
  static const std::map<std::string_view, BlockConversion> kBlocks = {
      {api::ProvisionerTypeJWK,
       Convert(&Model::jwk, Jwk(), &P::FromJwkProvisioner, &P::AsJwkProvisioner, "Parse JWK Provisioner",
               [](const Model&, const JWKModel& b, api::JwkProvisioner& v, tf::Diagnostics& diags) {
                 // Always sent, empty when not set.
                 v.EncryptedKey = b.encrypted_key.ValueString();
                 const std::string& key = b.key.ValueString();
                 // Validation comes first, so the user gets its more exact message. ValidateJWK
                 // returns only a status, which is why a valid key is parsed again for its value.
                 // Wrapping the validation error in the same result type lets one branch report
                 // both kinds of failure at jwk.key.
                 base::Status valid = ValidateJWK(key);
                 auto parsed = valid.ok() ? api::ParseJSON(key) : base::Result<nlohmann::json>(valid.error());
                 if (!parsed) {
                   diags.AddAttributeError(At("jwk", "key"), kConversionSummary, parsed.error().message);
                   return false;
                 }
                 v.Key = std::move(*parsed);
                 return true;
               })},
      {api::ProvisionerTypeOIDC,
       Convert(&Model::oidc, Oidc(), &P::FromOidcProvisioner, &P::AsOidcProvisioner, "Parse OIDC Provisioner",
               [](const Model&, const OIDCModel& b, api::OidcProvisioner& v, tf::Diagnostics&) {
                 // The stored secret or its write-only twin (validation allows one).
                 v.ClientSecret =
                     b.client_secret.IsNull() ? b.client_secret_wo.ValueString() : b.client_secret.ValueString();
                 return true;
               })},
      {api::ProvisionerTypeACME, Convert(&Model::acme, Acme(), &P::FromAcmeProvisioner, &P::AsAcmeProvisioner,
                                         "Parse ACME Provisioner", kNothingToFix)},
      {api::ProvisionerTypeACMEATTESTATION,
       Convert(&Model::acme_attestation, AcmeAttestation(), &P::FromAcmeAttestationProvisioner,
               &P::AsAcmeAttestationProvisioner, "Parse ACME Attestation Provisioner", kNothingToFix)},
      {api::ProvisionerTypeX5C, Convert(&Model::x5c, X5c(), &P::FromX5cProvisioner, &P::AsX5cProvisioner,
                                        "Parse X5C Provisioner", kNothingToFix)},
      {api::ProvisionerTypeAWS, Convert(&Model::aws, Aws(), &P::FromAwsProvisioner, &P::AsAwsProvisioner,
                                        "Parse AWS Provisioner", kNothingToFix)},
      {api::ProvisionerTypeGCP, Convert(&Model::gcp, Gcp(), &P::FromGcpProvisioner, &P::AsGcpProvisioner,
                                        "Parse GCP Provisioner", kNothingToFix)},
      {api::ProvisionerTypeAZURE, Convert(&Model::azure, Azure(), &P::FromAzureProvisioner, &P::AsAzureProvisioner,
                                          "Parse Azure Provisioner", kNothingToFix)},
  };
  return kBlocks;
}

}  // namespace

// Converts in three steps: the common rows, the template data, the type's variant. Problems go
// into diags while value may be left half filled, so callers must check diags before sending it.
Converted<api::Provisioner> ToApi(const Model& model) {
  Converted<api::Provisioner> out{Attributes().ToApi(model), {}};
  api::Provisioner& p = out.value;
  if (model.options && p.Options) {
    // The x509 data is tried first, and an error there skips both the ssh data and the type block.
    // The user then sees one conversion error at a time.
    if (!TemplateDataToApi(model.options->x509, "x509", p.Options->X509, out.diags) ||
        !TemplateDataToApi(model.options->ssh, "ssh", p.Options->Ssh, out.diags)) {
      return out;
    }
  }
  // The block "type" names; validation refuses any other.
  auto block = Blocks().find(model.type.ValueString());
  // A type without a conversion is passed over silently at this point, leaving a provisioner with
  // no variant.
  if (block != Blocks().end()) block->second.to_api(model, p, out.diags);
  return out;
}

// Builds the model from a reply. The prior, which is the earlier model or the data source's
// configuration, supplies what the reply does not settle: authority_id, the version of the
// write-only secret, and whether the secret may appear in state at all.
Converted<Model> FromApi(const api::Provisioner& reply, const Model& prior) {
  Converted<Model> out{Attributes().FromApi(reply, prior), {}};
  Model& m = out.value;
  m.authority_id = tf::String::Of(prior.authority_id.ValueString());
  // Options holding only webhooks are no options block.
  if (reply.Options && !reply.Options->X509 && !reply.Options->Ssh) m.options.reset();

  // The reply's type is used, not the prior's, because the prior may have none: in the data source
  // type is computed.
  auto block = Blocks().find(reply.Type);
  if (block == Blocks().end()) {
    out.diags.AddError("Kestrelon Invalid Provisioner", "Unknown type for provisioner " + reply.Name);
    return out;
  }
  // The half-built model is moved into the conversion and comes back with its block. From here
  // until the assignment below, m and out.value must not be read.
  auto filled = block->second.from_api(reply, prior, std::move(m), out.diags);
  // On failure out.value stays in its moved-from state, so a caller has to test diags first, as
  // the data source's Read does.
  if (!filled) return out;
  out.value = std::move(*filled);
  if (out.value.oidc) {
    OIDCModel& oidc = *out.value.oidc;
    // A secret sent from "client_secret_wo" (or none) must not come back
    // into state where the oidc block had no "client_secret".
    if (prior.oidc && prior.oidc->client_secret.IsNull()) oidc.client_secret = tf::String::Null();
    // The configuration's alone: the platform knows nothing of it.
    oidc.client_secret_wo_version = prior.oidc ? prior.oidc->client_secret_wo_version : tf::Int64::Null();
  }
  return out;
}

// Settles the difference between a block left out and a block written with nothing in it, which an
// API reply need not preserve. Terraform treats the two as different values, so a change from one
// to the other after an apply would be reported as an inconsistent result. It edits model in place
// and expects the model already converted from the reply.
void KeepWrittenBlocks(const Model& prior, Model& model) {
  // With no claims written and an empty claims object in the reply, the model goes back to no
  // claims. Claims with any value in them are kept, so that a real difference still shows.
  if (!prior.claims && model.claims && model.claims->IsEmpty()) model.claims.reset();
  // The reverse: a block the user wrote with nothing in it, which the reply
  // leaves out, stays as written rather than turning null after the apply.
  if (prior.claims && prior.claims->IsEmpty() && !model.claims) model.claims = ClaimsModel{};
  // The same for options, where empty means neither x509 nor ssh. FromApi drops options that hold
  // neither, so an empty block written by the user has to be put back here. If the prior did have
  // x509 and the reply has no options, nothing is restored and the difference stays visible.
  if (prior.options && !prior.options->x509 && !prior.options->ssh && !model.options) model.options = OptionsModel{};
}

// Comparing with a default-constructed value avoids a list of attributes that would need extending
// with each new claim.
bool ClaimsModel::IsEmpty() const { return *this == ClaimsModel{}; }

// Checks that the block belonging to the type is set and that no other type block is. The set
// callback answers whether a block of a given name is present, which keeps the check independent
// of how the caller holds its configuration. For type "JWK" with just an oidc block it adds two
// errors: the missing jwk block, reported at type, and the oidc block that does not belong.
tf::Diagnostics CheckTypeAndBlocks(const tf::String& type, const tf::String& name,
                                   const std::function<bool(const char*)>& set) {
  tf::Diagnostics diags;
  // A type that is not known yet cannot be matched with a block, so no verdict is given rather
  // than a wrong one.
  if (!type.IsKnown()) return diags;
  const std::string& t = type.ValueString();
  const tf::Path type_path = tf::Path::Root("type");
  const TypeBlock* own = nullptr;
  for (const auto& tb : kTypeBlocks) {
    if (tb.type == t) own = &tb;
  }
  // Without a matching entry there is no block to expect, and the checks below would read through
  // a null own. They are skipped by the return at the end of this branch.
  if (own == nullptr) {
    std::string known;
    // The separator goes before each name but the first, giving a quoted list in the order of
    // kTypeBlocks.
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
    // Comparing addresses is enough, as own points into this same array.
    if (&tb == own || !set(tb.block)) continue;
    diags.AddAttributeError(tf::Path::Root(tb.block), "Kestrelon Invalid Provisioner",
                            messages::Sprintf("The %s block is not allowed with type %q: give only the %s block.",
                                              tb.block, t, own->block));
  }
  return diags;
}

namespace {

// Walks the schema and the value side by side and extends the path on the way down. At the top, at
// is null and "claims" becomes a root path; the nested call receives that path and reports a bad
// entry as claims.max_tls_cert_duration, for example.
void CheckDurationsIn(const std::vector<tf::Attribute>& attributes, const tf::Value& object, const tf::Path* at,
                      tf::Diagnostics& diags) {
  for (const tf::Attribute& a : attributes) {
    const tf::Value* value = object.Attribute(a.name);
    // An attribute that is absent from the object or not known yet has no text to judge.
    if (value == nullptr || !value->IsKnown()) continue;
    const tf::Path path = at == nullptr ? tf::Path::Root(a.name) : at->AtName(a.name);
    if (a.kind == tf::Attribute::Kind::kSingleNested) {
      // The address of path is valid for the nested call, which finishes before this round of the
      // loop ends.
      CheckDurationsIn(a.attributes, *value, &path, diags);
      continue;
    }
    // An empty text is sent as it is, and left to the platform.
    if (a.equality.text_equal != prior::kDurationEquality.text_equal || a.kind != tf::Attribute::Kind::kString ||
        value->AsString().empty() || prior::ParseDuration(value->AsString())) {
      continue;
    }
    // The loop goes on after an error, so all bad durations are reported together.
    diags.AddAttributeError(path, "Invalid provisioner duration",
                            messages::Sprintf("%s is %q, which is not a duration. Write a number with a unit, such as "
                                              "\"24h\", \"90m\" or \"1h30m\" (units: ns, us, ms, s, m, h).",
                                              path.String(), value->AsString()));
  }
}

}  // namespace

// Takes the schema as well as the configuration because the schema is what marks an attribute as a
// duration. A configuration that is not known as a whole gives no diagnostics.
tf::Diagnostics CheckDurations(const tf::Schema& schema, const tf::Value& config) {
  tf::Diagnostics diags;
  if (config.IsKnown()) CheckDurationsIn(schema.attributes, config, nullptr, diags);
  return diags;
}

// Gives, for a provisioner type, the API member names and the attribute paths they stand for: the
// common ones first, then those of the type's own block. Keeping a list per type matters because
// different blocks use the same member names, such as tenantID in oidc and azure. The reference
// stays valid for the life of the process.
const std::vector<calls::MemberName>& RefusalMembers(std::string_view type) {
  // The names are kept for the life of the process: MemberName holds views.
  struct Names {
    // A deque, because adding to its end leaves the existing strings where they are. A vector
    // would move them as it grows, and the views taken of them would dangle.
    std::deque<std::string> texts;
    // std::less<> allows a lookup by string_view without building a std::string.
    std::map<std::string, std::vector<calls::MemberName>, std::less<>> by_type;
  };
  static const Names kNames = [] {
    Names n;
    std::vector<calls::MemberName> common;
    // Appends one entry per renamed member. With a null at the path is used as it stands;
    // otherwise its steps are appended to at, so that encrypted_key under jwk becomes
    // jwk.encrypted_key.
    auto add = [&n](std::vector<calls::MemberName>& to, std::vector<std::pair<std::string, tf::Path>> renamed,
                    const std::string& api_prefix, const tf::Path* at) {
      for (auto& [member, path] : renamed) {
        tf::Path full = at == nullptr ? path : *at;
        if (at != nullptr)
          for (const auto& step : path.steps()) full = full.AtName(step.name);
        n.texts.push_back(api_prefix + member);
        // The view is taken from the string stored in the deque, not from the temporary that was
        // pushed, so it outlives this call.
        to.push_back({n.texts.back(), std::move(full)});
      }
    };
    // Must come before the block calls below, since each of them starts from a copy of common.
    add(common, Attributes().Renamed(), "", nullptr);
    auto block = [&](std::string_view type, const char* name, auto renamed) {
      std::vector<calls::MemberName> members = common;
      const tf::Path at = tf::Path::Root(name);
      add(members, std::move(renamed), "", &at);
      n.by_type.emplace(std::string(type), std::move(members));
    };
    block(api::ProvisionerTypeJWK, "jwk", Jwk().Renamed());
    block(api::ProvisionerTypeOIDC, "oidc", Oidc().Renamed());
    block(api::ProvisionerTypeACME, "acme", Acme().Renamed());
    block(api::ProvisionerTypeACMEATTESTATION, "acme_attestation", AcmeAttestation().Renamed());
    block(api::ProvisionerTypeX5C, "x5c", X5c().Renamed());
    block(api::ProvisionerTypeAWS, "aws", Aws().Renamed());
    block(api::ProvisionerTypeGCP, "gcp", Gcp().Renamed());
    block(api::ProvisionerTypeAZURE, "azure", Azure().Renamed());
    // Moving common is allowed only here, after the last block call has copied it. This entry
    // serves types that have no list of their own.
    n.by_type.emplace("", std::move(common));
    // Returning n does not disturb the views: if the deque is moved, its storage changes owner and
    // the strings keep their addresses.
    return n;
  }();
  auto found = kNames.by_type.find(type);
  // An unrecognised type still gets the common members, so the lookup has a result for any
  // argument.
  return found != kNames.by_type.end() ? found->second : kNames.by_type.at("");
}

// The id wins when both are set: id "a1" with name "web" gives "a1", and a null or empty id gives
// "web". With neither the result is empty, which Read in the data source turns into an error
// before any request.
std::string ProvisionerKey(const Model& model) {
  return model.id.ValueString().empty() ? model.name.ValueString() : model.id.ValueString();
}

// Follows the same order as ProvisionerKey, so the identity describes the provisioner that was
// asked for. If one of the two changes its preference, the other must change with it.
calls::Identity LookupIdentity(const Model& model) {
  if (!model.id.ValueString().empty()) return {"id", model.id.ValueString()};
  // In a lookup by name the id is not known beforehand, so it is listed without an expected value.
  return {.member = "name", .want = model.name.ValueString(), .also = {{"id", ""}}};
}

}  // namespace kestrelon::provider::provisioner
