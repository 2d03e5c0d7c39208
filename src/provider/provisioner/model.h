// The Terraform model of a provisioner, shared by the resource and the data
// source: its attribute tables (the common attributes, claims, options and
// one table per type block) and its conversions to and from the API's one-of
// record.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "apiclient/v20231101/provisioner.h"
#include "apiclient/v20231101/records.h"
#include "provider/attributes/table.h"
#include "provider/calls/lifecycle.h"
#include "tf/diagnostics.h"
#include "tf/model.h"
#include "tf/schema.h"
#include "tf/value.h"

namespace kestrelon::provider::provisioner {

namespace api = kestrelon::apiclient::v20231101;

struct ClaimsModel {
  tf::Bool disable_renewal;
  tf::Bool allow_renewal_after_expiry;
  tf::Bool enable_ssh_ca;
  tf::String min_tls_cert_duration;
  tf::String max_tls_cert_duration;
  tf::String default_tls_cert_duration;
  tf::String min_user_ssh_cert_duration;
  tf::String max_user_ssh_cert_duration;
  tf::String default_user_ssh_cert_duration;
  tf::String min_host_ssh_cert_duration;
  tf::String max_host_ssh_cert_duration;
  tf::String default_host_ssh_cert_duration;

  // All twelve values null (false, "" and unknown all count as set).
  bool IsEmpty() const;
  bool operator==(const ClaimsModel&) const = default;
};

struct TemplateModel {
  tf::String template_text;  // "template"
  tf::String template_data;  // a JSON text
};

struct OptionsModel {
  std::optional<TemplateModel> x509;
  std::optional<TemplateModel> ssh;
};

struct JWKModel {
  tf::String key;  // a JSON Web Key as JSON text
  tf::String encrypted_key;
};

struct OIDCModel {
  tf::String client_id;
  tf::String client_secret;
  tf::String configuration_endpoint;
  tf::Set admins;
  tf::Set domains;
  tf::Set groups;
  tf::String listen_address;
  tf::String tenant_id;
  // The resource only: the write-only twin of client_secret (null but in
  // Create, which takes it from the configuration) and its version.
  tf::String client_secret_wo;
  tf::Int64 client_secret_wo_version;
};

struct ACMEModel {
  tf::Set challenges;
  tf::Bool require_eab;
  tf::Bool force_cn;
};

struct ACMEAttestationModel {
  tf::Set attestation_formats;
  tf::Set attestation_roots;
  tf::Bool require_eab;
  tf::Bool force_cn;
};

struct X5CModel {
  tf::Set roots;
};

struct AWSModel {
  tf::Set accounts;
  tf::String instance_age;
  tf::Bool disable_trust_on_first_use;
  tf::Bool disable_custom_sans;
};

struct GCPModel {
  tf::Set project_ids;
  tf::Set service_accounts;
  tf::String instance_age;
  tf::Bool disable_trust_on_first_use;
  tf::Bool disable_custom_sans;
};

struct AzureModel {
  tf::String tenant_id;
  tf::Set resource_groups;
  tf::String audience;
  tf::Bool disable_trust_on_first_use;
  tf::Bool disable_custom_sans;
};

struct Model {
  tf::String id;
  tf::String authority_id;
  tf::String name;
  tf::String type;
  tf::String created_at;
  std::optional<ClaimsModel> claims;
  std::optional<OptionsModel> options;
  std::optional<JWKModel> jwk;
  std::optional<OIDCModel> oidc;
  std::optional<ACMEModel> acme;
  std::optional<ACMEAttestationModel> acme_attestation;
  std::optional<X5CModel> x5c;
  std::optional<AWSModel> aws;
  std::optional<GCPModel> gcp;
  std::optional<AzureModel> azure;
};

using Table = attributes::Table<Model, api::Provisioner>;
const Table& Attributes();

// The type blocks, each with the type it belongs to.
struct TypeBlock {
  const char* block;
  std::string_view type;
};
extern const TypeBlock kTypeBlocks[8];

// The create body: the common members, claims and options, and the variant
// of the block that "type" names (none when that block is not set; a block
// of another type is never sent). A "jwk.key" that is not a JSON Web Key,
// or template data that is not JSON, is an error at its attribute, and the
// conversion stops there.
attributes::Converted<api::Provisioner> ToApi(const Model& model);

// The state for a reply, whose "type" chooses the block that is filled;
// `prior` is the plan (Create), the prior state (Read) or the configuration
// (data source). Optional members keep the prior null or empty value where
// the reply has none, durations, the JWK key and template data keep the
// prior text of an equal value, "authority_id" is the prior one. A type
// this resource does not manage, or a variant that does not decode, is an
// error.
attributes::Converted<Model> FromApi(const api::Provisioner& reply, const Model& prior);

// The resource's after-step of Create and Read: an all-null claims block the
// platform added goes away, and an all-null claims or options block the
// reply leaves out stays as written.
void KeepWrittenBlocks(const Model& prior, Model& model);

// What the configuration's "type" and blocks must agree on before anything
// is sent: a known type ("SCEP" is refused as Create refuses it), the block
// of that type when the type has one, and no block of another type (the
// platform refuses those). A null `type` or block is not judged; `set(block)`
// tells whether a block is written (unknown counts as written).
tf::Diagnostics CheckTypeAndBlocks(const tf::String& type, const tf::String& name,
                                   const std::function<bool(const char*)>& set);
// The known texts of `config` whose attribute compares as a duration, that
// do not parse as one (Go's syntax, as the platform reads them), refused at
// their paths.
tf::Diagnostics CheckDurations(const tf::Schema& schema, const tf::Value& config);

// The API members a refusal of a create of type `type` may name (claims,
// options and that type's block), with the attributes they are written as.
const std::vector<calls::MemberName>& RefusalMembers(std::string_view type);

// What names the provisioner in a path: its ID, or its name when the ID is
// empty (right after an import).
std::string ProvisionerKey(const Model& model);

// What a reply must name: the ID when the lookup was by ID, else the name,
// and then still an ID, which every later call looks it up by.
calls::Identity LookupIdentity(const Model& model);

}  // namespace kestrelon::provider::provisioner
