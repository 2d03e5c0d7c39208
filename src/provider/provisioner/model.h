// The Terraform model of a provisioner, shared by the resource and the data
// source, and its conversions to and from the API's one-of record.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "apiclient/v20231101/provisioner.h"
#include "apiclient/v20231101/records.h"
#include "base/result.h"
#include "provider/calls/lifecycle.h"
#include "tf/data.h"
#include "tf/diagnostics.h"
#include "tf/model.h"
#include "tf/path.h"
#include "tf/value.h"

namespace kestrelon::provider::provisioner {

namespace api = kestrelon::apiclient::v20231101;

struct ClaimsModel {
  tf::Bool DisableRenewal;
  tf::Bool AllowRenewalAfterExpiry;
  tf::Bool EnableSSHCA;
  tf::String MinTLSCertDuration;
  tf::String MaxTLSCertDuration;
  tf::String DefaultTLSCertDuration;
  tf::String MinUserSSHCertDuration;
  tf::String MaxUserSSHCertDuration;
  tf::String DefaultUserSSHCertDuration;
  tf::String MinHostSSHCertDuration;
  tf::String MaxHostSSHCertDuration;
  tf::String DefaultHostSSHCertDuration;

  // All twelve values null (false, "" and unknown all count as set).
  bool isEmpty() const;
};

struct TemplateModel {
  tf::String Template;
  tf::String TemplateData;  // a JSON text
};

struct OptionsModel {
  std::optional<TemplateModel> X509;
  std::optional<TemplateModel> SSH;
};

struct JWKModel {
  tf::String Key;  // a JSON Web Key as JSON text
  tf::String EncryptedKey;
};

struct OIDCModel {
  tf::String ClientID;
  tf::String ClientSecret;
  tf::String ConfigurationEndpoint;
  tf::Set Admins;
  tf::Set Domains;
  tf::Set Groups;
  tf::String ListenAddress;
  tf::String TenantID;
  // The resource only: the write-only twin of ClientSecret (null but in
  // Create, which takes it from the configuration) and its version.
  tf::String ClientSecretWO;
  tf::Int64 ClientSecretWOVersion;
};

struct ACMEModel {
  tf::Set Challenges;
  tf::Bool ForceCN;
  tf::Bool RequireEAB;
};

struct ACMEAttestationModel {
  tf::Set AttestationFormats;
  tf::Set AttestationRoots;
  tf::Bool ForceCN;
  tf::Bool RequireEAB;
};

struct X5CModel {
  tf::Set Roots;
};

struct AWSModel {
  tf::Set Accounts;
  tf::Bool DisableCustomSANs;
  tf::Bool DisableTrustOnFirstUse;
  tf::String InstanceAge;
};

struct GCPModel {
  tf::Set ProjectIDs;
  tf::Set ServiceAccounts;
  tf::Bool DisableCustomSANs;
  tf::Bool DisableTrustOnFirstUse;
  tf::String InstanceAge;
};

struct AzureModel {
  tf::String TenantID;
  tf::Set ResourceGroups;
  tf::String Audience;
  tf::Bool DisableCustomSANs;
  tf::Bool DisableTrustOnFirstUse;
};

struct Model {
  tf::String ID;
  tf::String AuthorityID;
  tf::String Name;
  tf::String Type;
  tf::String CreatedAt;
  std::optional<ClaimsModel> Claims;
  std::optional<OptionsModel> Options;
  std::optional<JWKModel> JWK;
  std::optional<OIDCModel> OIDC;
  std::optional<ACMEModel> ACME;
  std::optional<ACMEAttestationModel> ACMEAttestation;
  std::optional<X5CModel> X5C;
  std::optional<AWSModel> AWS;
  std::optional<GCPModel> GCP;
  std::optional<AzureModel> Azure;
};

const tf::FieldTable<Model>& ModelFields();
// The resource's table: ModelFields with the write-only client secret and
// its version in "oidc", which the data source has not.
const tf::FieldTable<Model>& ResourceModelFields();

// What toAPI refuses: the error, and the attribute it concerns (empty for
// none) so the diagnostic can point at the configuration.
struct ConversionError {
  base::Error error;
  tf::Path path;
};

// The create body: the common members plus the variant of the first type
// block set, in the order jwk, oidc, acme, acme_attestation, x5c, aws, gcp,
// azure; "type" is sent as given whatever block is set. A "jwk.key" that is
// not a JSON Web Key, or template data that is not JSON, is refused.
std::variant<api::Provisioner, ConversionError> toAPI(const tf::Context& ctx, const Model& model);

// The type blocks in toAPI's order, with the type each belongs to.
struct TypeBlock {
  const char* block;
  std::string_view type;
};
extern const TypeBlock kTypeBlocks[8];

// What the configuration's "type" and blocks must agree on before anything
// is sent: a known type ("SCEP" is refused as Create refuses it), the block
// of that type when the type has one, and no block of another type (the
// platform refuses those, and toAPI would send the first in its order). A
// null `type` or block is not judged; `set(block)` tells whether a block is
// written (unknown counts as written). Durations that do not parse (Go's
// syntax, as the platform reads them) are refused at their paths.
tf::Diagnostics CheckTypeAndBlocks(const tf::String& type, const tf::String& name,
                                   const std::function<bool(const char*)>& set);
tf::Diagnostics CheckDurations(const Model& model);

// toAPI's refusal as the diagnostic Create and ValidateConfig report.
void AddConversionError(const ConversionError& failed, tf::Diagnostics& diags);

// The state for a reply, whose "type" chooses the block that is filled.
// Optional members keep the getter's null or empty value where the reply has
// none (getter: the plan in Create, the prior state in Read, the
// configuration in the data source). No model after an error.
struct FromAPIResult {
  std::optional<Model> model;
  tf::Diagnostics diags;
};
FromAPIResult fromAPI(const tf::Context& ctx, const api::Provisioner& reply, const std::string& authority_id,
                      const tf::AttributeGetter& priorState);

// Both known or null values non-null, both texts durations of equal length.
bool durationEqual(const tf::String& a, const tf::String& b);

// For each of the nine durations: where the configured text and the API's
// name the same length of time, the API's value becomes the configured one.
// Nothing happens unless both claims are present.
void useConfiguredDurationIfEqual(const std::optional<ClaimsModel>& configured, std::optional<ClaimsModel>& api);

// The after-steps of Create and Read, `prior` being the plan or the prior
// state: a JSON-equal key or template data keeps the prior text, an all-null
// claims block the platform added goes away (and an all-null claims or
// options block the reply leaves out stays), equal durations keep the prior
// text.
void KeepPriorSpellings(const Model& prior, Model& model);

// What names the provisioner in a path: its ID, or its name when the ID is
// empty (right after an import).
std::string ProvisionerKey(const Model& model);

// What a reply must name: the ID when the lookup was by ID, else the name.
calls::Identity LookupIdentity(const Model& model);

// A reply that names the provisioner by name must still carry its ID, which
// every later call looks it up by: the error when it does not.
std::optional<base::Error> MissingID(const api::Provisioner& reply);

}  // namespace kestrelon::provider::provisioner
