/*
 * Builds one attribute tree in two forms: configurable for the resource, and computed for the data
 * source except for what it looks up by. ProvisionerSchema first loads the description of each
 * component into a map and gives up at the first failure. It then creates leaves and blocks
 * through Builder, which knows the schema kind and sets the flags that follow from it. The
 * top-level attributes are flagged by hand, because their rules differ from one to the next.
 */
#include "provider/provisioner/schema.h"

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "provider/attributes/write_only.h"
#include "provider/calls/lifecycle.h"
#include "provider/prior/equal.h"

namespace kestrelon::provider::provisioner {

namespace {

constexpr const char* kSchemaSummary = "Parse Kestrelon OpenAPI schema";
// Stands in only when the component has no description. TypeBlockDescription appends a further
// sentence, so the text must end as a complete one.
constexpr const char* kJWKFallback =
    "[provisioner](https://docs.kestrelon.com/platform/provisioners#jwk) that uses public-key cryptography to sign "
    "and validate a JSON Web Token (JWT).";
constexpr const char* kOIDCFallback =
    "[provisioner](https://docs.kestrelon.com/platform/provisioners#oidc) that trusts an OAuth provider's ID tokens "
    "for authentication.";

// How an attribute is flagged in the resource; the data source computes
// every attribute it does not look up by.
enum class Flag { kRequired, kOptional, kOptionalFalse };

// Keeps nothing but the schema kind, so one listing of the tree serves both forms. Attributes are
// taken by value and handed back changed, which lets the calls nest inside the initializer lists
// below.
class Builder {
 public:
  explicit Builder(SchemaKind kind) : data_source_(kind == SchemaKind::kDataSource) {}

  // A leaf inside claims, options or a type block.
  tf::Attribute Leaf(tf::Attribute a, Flag flag, const std::string& description) const {
    a.Markdown(description);
    // In the data source the flag is ignored: null equality, defaults and replacement matter only
    // for values a user configures. Whatever the caller set before, such as Sensitive or a
    // semantic equality, stays.
    if (data_source_) return a.Computed();
    if (flag == Flag::kRequired) {
      a.Required();
    } else {
      a.Optional();
    }
    // A boolean or a set left out (or, after an import, read back as
    // nothing) means what the platform's false or empty set means: adopting
    // an object plans no replacement for it.
    if (a.kind == tf::Attribute::Kind::kBool) a.SemanticEquality(tf::Equality::NullIsFalse());
    // Needed because of the RequiresReplace below: "admins" left out and an empty set from the
    // platform would otherwise differ and plan a new provisioner.
    if (a.kind == tf::Attribute::Kind::kSet) a.SemanticEquality(tf::Equality::NullIsEmpty());
    // The framework accepts a default only on a computed attribute, hence Computed on top of
    // Optional. Leaving out "force_cn" thus plans false, while a plain kOptional boolean stays
    // null and is merely treated as equal to false.
    if (flag == Flag::kOptionalFalse) a.Computed().DefaultBool(false);
    // Resource::Update sends no request, so each configurable leaf must force a replacement. A
    // leaf without this would have its new value recorded in the state while the platform kept the
    // old one.
    return a.RequiresReplace();
  }

  // A block is optional in the resource even where its type needs it, since the schema cannot tie
  // it to the value of "type"; ValidateConfig checks that pairing. The block itself does not force
  // a replacement, its leaves do.
  tf::Attribute Block(std::string name, std::vector<tf::Attribute> children, const std::string& description) const {
    tf::Attribute a = tf::SingleNestedAttribute(std::move(name), std::move(children));
    a.Markdown(description);
    return data_source_ ? a.Computed() : a.Optional();
  }

  // The component's description (or the built-in sentence when it has
  // none) and the sentence that ties the block to its type.
  std::string TypeBlockDescription(const std::string& component_description, const char* fallback,
                                   const char* type) const {
    std::string text = component_description;
    if (text.empty() && fallback != nullptr) text = fallback;
    if (data_source_) return text + " This object is populated when type is `" + type + "`.";
    return text + " This object is required when type is `" + type + "` and is otherwise ignored.";
  }

  bool data_source() const { return data_source_; }

 private:
  bool data_source_;
};

}  // namespace

std::optional<tf::Schema> ProvisionerSchema(SchemaKind kind, tf::Diagnostics& diags) {
  // Each component used below must be listed here. The map is read with operator[], which returns
  // an empty Description for a name that was never loaded instead of failing.
  static const char* const kComponents[] = {"provisioner",     "provisionerOptions", "x509Options",
                                            "sshOptions",      "provisionerClaims",  "jwkProvisioner",
                                            "oidcProvisioner", "acmeProvisioner",    "acmeAttestationProvisioner",
                                            "x5cProvisioner",  "awsProvisioner",     "gcpProvisioner",
                                            "azureProvisioner"};
  std::map<std::string, descriptions::Description> d;
  for (const char* c : kComponents) {
    auto described = calls::DescribeOrDiagnose(c, diags, kSchemaSummary);
    if (!described) return std::nullopt;
    d[c] = std::move(*described);
  }
  const Builder b(kind);
  using F = Flag;
  auto str = [](const char* n) { return tf::StringAttribute(n); };
  // Durations and JSON texts are compared by meaning, so a value that comes back in another
  // spelling need not count as a change. The equality is attached before Leaf runs and therefore
  // holds in both schema kinds.
  auto duration = [](const char* n) { return tf::StringAttribute(n).SemanticEquality(prior::kDurationEquality); };
  auto json = [](const char* n) { return tf::StringAttribute(n).SemanticEquality(prior::kJSONEquality); };
  auto boolean = [](const char* n) { return tf::BoolAttribute(n); };
  auto set = [](const char* n) { return tf::SetAttribute(n); };

  // References into the map stay valid through the later d[...] lookups, because std::map does not
  // move its elements.
  const descriptions::Description& claims = d["provisionerClaims"];
  // The nine durations are min, max and default for each of TLS, user SSH and host SSH
  // certificates. The API names must be spelled out: capitals as in "enableSSHCA" cannot be
  // derived from "enable_ssh_ca".
  std::vector<tf::Attribute> claim_attrs = {
      b.Leaf(boolean("disable_renewal"), F::kOptional, claims.Prop("disableRenewal")),
      b.Leaf(boolean("allow_renewal_after_expiry"), F::kOptional, claims.Prop("allowRenewalAfterExpiry")),
      b.Leaf(boolean("enable_ssh_ca"), F::kOptional, claims.Prop("enableSSHCA")),
      b.Leaf(duration("min_tls_cert_duration"), F::kOptional, claims.Prop("minTLSCertDuration")),
      b.Leaf(duration("max_tls_cert_duration"), F::kOptional, claims.Prop("maxTLSCertDuration")),
      b.Leaf(duration("default_tls_cert_duration"), F::kOptional, claims.Prop("defaultTLSCertDuration")),
      b.Leaf(duration("min_user_ssh_cert_duration"), F::kOptional, claims.Prop("minUserSSHCertDuration")),
      b.Leaf(duration("max_user_ssh_cert_duration"), F::kOptional, claims.Prop("maxUserSSHCertDuration")),
      b.Leaf(duration("default_user_ssh_cert_duration"), F::kOptional, claims.Prop("defaultUserSSHCertDuration")),
      b.Leaf(duration("min_host_ssh_cert_duration"), F::kOptional, claims.Prop("minHostSSHCertDuration")),
      b.Leaf(duration("max_host_ssh_cert_duration"), F::kOptional, claims.Prop("maxHostSSHCertDuration")),
      b.Leaf(duration("default_host_ssh_cert_duration"), F::kOptional, claims.Prop("defaultHostSSHCertDuration")),
  };

  auto template_block = [&](const char* name, const descriptions::Description& c) {
    return b.Block(name,
                   {b.Leaf(str("template"), F::kOptional, c.Prop("template")),
                    b.Leaf(json("template_data"), F::kOptional, c.Prop("templateData"))},
                   c.description);
  };

  const descriptions::Description& jwk = d["jwkProvisioner"];
  const descriptions::Description& oidc = d["oidcProvisioner"];
  const descriptions::Description& acme = d["acmeProvisioner"];
  const descriptions::Description& attest = d["acmeAttestationProvisioner"];
  const descriptions::Description& x5c = d["x5cProvisioner"];
  const descriptions::Description& aws = d["awsProvisioner"];
  const descriptions::Description& gcp = d["gcpProvisioner"];
  const descriptions::Description& azure = d["azureProvisioner"];
  const descriptions::Description& p = d["provisioner"];

  tf::Attribute id = str("id").Markdown(p.Prop("id"));
  tf::Attribute name = str("name").Markdown(p.Prop("name"));
  tf::Attribute authority_id =
      str("authority_id").Required().Markdown("The UUID of the authority this provisioner is attached to");
  tf::Attribute type = str("type").Markdown(p.Prop("type"));
  tf::Attribute created_at = str("created_at").Computed().Markdown(p.Prop("createdAt"));
  // Both lookup attributes are optional because flags cannot express "one of the two"; the rule is
  // stated in the descriptions only.
  if (b.data_source()) {
    id.Optional().Markdown(p.Prop("id") + " Either id or name must be set.");
    name.Optional().Markdown(p.Prop("name") + " Either id or name must be set.");
    type.Computed();
  } else {
    // Keeps the ID from the state in a plan that changes something else. Update records the plan
    // without asking the platform, so a computed value left unknown there would never be filled
    // in; created_at needs the same.
    id.Computed().UseStateForUnknown();
    name.Required().RequiresReplace();
    authority_id.RequiresReplace();
    type.Required().RequiresReplace();
    created_at.UseStateForUnknown();
  }

  // Kept in a variable because the resource adds two more attributes below. Sensitive hides
  // client_secret in Terraform's output, but the value is still stored in the state.
  std::vector<tf::Attribute> oidc_attrs = {
      b.Leaf(str("client_id"), F::kRequired, oidc.Prop("clientID")),
      b.Leaf(str("client_secret").Sensitive(), F::kOptional, oidc.Prop("clientSecret")),
      b.Leaf(str("configuration_endpoint"), F::kRequired, oidc.Prop("configurationEndpoint")),
      b.Leaf(set("admins"), F::kOptional, oidc.Prop("admins")),
      b.Leaf(set("domains"), F::kOptional, oidc.Prop("domains")),
      b.Leaf(set("groups"), F::kOptional, oidc.Prop("groups")),
      b.Leaf(str("listen_address"), F::kOptional, oidc.Prop("listenAddress")),
      b.Leaf(str("tenant_id"), F::kOptional, oidc.Prop("tenantID")),
  };
  // The secret without a copy in state: the resource's alone.
  if (!b.data_source()) {
    // Does not go through Leaf, which would add RequiresReplace: a write-only value is in neither
    // plan nor state, so there is no old value to compare with. Create reads it from the
    // configuration.
    oidc_attrs.push_back(str("client_secret_wo")
                             .Optional()
                             .Sensitive()
                             .WriteOnly()
                             .Markdown(attributes::WriteOnlyDescription("client_secret", "client_secret_wo_version",
                                                                        "provisioner", oidc.Prop("clientSecret"))));
    // Stands in for the secret when changes are detected. Raising it from 1 to 2 plans a new
    // provisioner, whose Create reads the secret again; a changed secret with the same version
    // plans nothing.
    oidc_attrs.push_back(tf::Int64Attribute("client_secret_wo_version")
                             .Optional()
                             .RequiresReplace()
                             .Markdown(attributes::WriteOnlyVersionDescription("client_secret_wo", "provisioner")));
  }

  tf::Schema schema;
  schema.markdown_description = p.description;
  // The variables moved in here must not be used afterwards. "claims" and "options" apply whatever
  // the type is and so carry the plain component description; the blocks after them each belong to
  // one type and get the sentence that says so. Flags are chosen per block, even for equal names:
  // "require_eab" must be written under "acme" but defaults to false under "acme_attestation".
  schema.attributes = {
      std::move(id),
      std::move(authority_id),
      std::move(name),
      std::move(type),
      std::move(created_at),
      b.Block("claims", std::move(claim_attrs), claims.description),
      b.Block("options", {template_block("x509", d["x509Options"]), template_block("ssh", d["sshOptions"])},
              d["provisionerOptions"].description),
      b.Block("jwk",
              {b.Leaf(json("key"), F::kRequired, jwk.Prop("key")),
               b.Leaf(str("encrypted_key"), F::kOptional, jwk.Prop("encryptedKey"))},
              b.TypeBlockDescription(jwk.description, kJWKFallback, "JWK")),
      b.Block("oidc", std::move(oidc_attrs), b.TypeBlockDescription(oidc.description, kOIDCFallback, "OIDC")),
      b.Block("acme",
              {b.Leaf(set("challenges"), F::kRequired, acme.Prop("challenges")),
               b.Leaf(boolean("require_eab"), F::kRequired, acme.Prop("requireEAB")),
               b.Leaf(boolean("force_cn"), F::kOptionalFalse, acme.Prop("forceCN"))},
              b.TypeBlockDescription(acme.description, nullptr, "ACME")),
      b.Block("acme_attestation",
              {b.Leaf(set("attestation_formats"), F::kRequired, attest.Prop("attestationFormats")),
               b.Leaf(set("attestation_roots"), F::kOptional, attest.Prop("attestationRoots")),
               b.Leaf(boolean("require_eab"), F::kOptionalFalse, attest.Prop("requireEAB")),
               b.Leaf(boolean("force_cn"), F::kOptionalFalse, attest.Prop("forceCN"))},
              b.TypeBlockDescription(attest.description, nullptr, "ACME_ATTESTATION")),
      b.Block("x5c", {b.Leaf(set("roots"), F::kRequired, x5c.Prop("roots"))},
              b.TypeBlockDescription(x5c.description, nullptr, "X5C")),
      b.Block("aws",
              {b.Leaf(set("accounts"), F::kRequired, aws.Prop("accounts")),
               b.Leaf(duration("instance_age"), F::kOptional, aws.Prop("instanceAge")),
               b.Leaf(boolean("disable_trust_on_first_use"), F::kOptional, aws.Prop("disableTrustOnFirstUse")),
               b.Leaf(boolean("disable_custom_sans"), F::kOptional, aws.Prop("disableCustomSANs"))},
              b.TypeBlockDescription(aws.description, nullptr, "AWS")),
      b.Block("gcp",
              {b.Leaf(set("project_ids"), F::kRequired, gcp.Prop("projectIDs")),
               b.Leaf(set("service_accounts"), F::kRequired, gcp.Prop("serviceAccounts")),
               b.Leaf(duration("instance_age"), F::kOptional, gcp.Prop("instanceAge")),
               b.Leaf(boolean("disable_trust_on_first_use"), F::kOptional, gcp.Prop("disableTrustOnFirstUse")),
               b.Leaf(boolean("disable_custom_sans"), F::kOptional, gcp.Prop("disableCustomSANs"))},
              b.TypeBlockDescription(gcp.description, nullptr, "GCP")),
      b.Block("azure",
              {b.Leaf(str("tenant_id"), F::kRequired, azure.Prop("tenantID")),
               b.Leaf(set("resource_groups"), F::kRequired, azure.Prop("resourceGroups")),
               b.Leaf(str("audience"), F::kOptional, azure.Prop("audience")),
               b.Leaf(boolean("disable_trust_on_first_use"), F::kOptional, azure.Prop("disableTrustOnFirstUse")),
               b.Leaf(boolean("disable_custom_sans"), F::kOptional, azure.Prop("disableCustomSANs"))},
              b.TypeBlockDescription(azure.description, nullptr, "AZURE")),
  };
  return schema;
}

}  // namespace kestrelon::provider::provisioner
