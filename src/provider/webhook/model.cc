/*
 * Converts a webhook between Terraform values and the API record, and works out which webhook a
 * request or reply is about. One static attribute table drives the schema and the plain members in
 * both directions, while the credentials, the secret and the path ids are handled by code around
 * it. Data goes out through ToApi and comes back through FromApi, which takes from the prior model
 * what the reply cannot give. ResourcePath and IdentityOf work as a pair: the path chosen for a
 * request also decides what its reply is checked against.
 */
#include "provider/webhook/model.h"

#include <cctype>
#include <utility>

#include "provider/attributes/write_only.h"
#include "provider/identifiers/uuid.h"
#include "provider/messages/format.h"

namespace kestrelon::provider::webhook {

using namespace attributes;  // NOLINT(google-build-using-namespace): the table's flags

namespace {

constexpr Flags kFixed = kOptional | kRequiresReplace;
constexpr Flags kCredential = kFixed | kSensitive;
// There is no kRequiresReplace here: Terraform keeps no write-only value in state, so it has
// nothing to compare a new one with. The matching version attribute is kFixed, and changing that
// number is what forces the replacement.
constexpr Flags kWriteOnlyTwin = kOptional | kSensitive | kWriteOnly;

// Both names are moved into the lambda, since it is kept in a static table and outlives the
// arguments of this call.
auto WriteOnlyOf(std::string stored, std::string version) {
  return [stored = std::move(stored), version = std::move(version)](const std::string& text) {
    return WriteOnlyDescription(stored, version, "webhook", text);
  };
}

// The platform never returns the credentials: FromApi keeps the prior block.
const attributes::Table<BasicAuthModel, api::BasicAuth>& BasicAuthAttributes() {
  using M = BasicAuthModel;
  using R = api::BasicAuth;
  using T = attributes::Table<M, R>;
  static const T kTable("basicAuth",
                        {
                            T::Row("username", &M::username, &R::username, "username",
                                   kRequired | kSensitive | kRequiresReplace, kAbsent, kSend),
                            // Optional since password_wo may take its place; ValidateConfig wants one.
                            T::Row("password", &M::password, &R::password, "password", kCredential, kAbsent, kSend),
                            T::Own("password_wo", &M::password_wo, "", kWriteOnlyTwin, kAbsent)
                                .DescribedBy("password")
                                .Wrap(WriteOnlyOf("password", "password_wo_version")),
                            T::Own("password_wo_version", &M::password_wo_version,
                                   WriteOnlyVersionDescription("password_wo", "webhook"), kFixed, kAbsent),
                        });
  return kTable;
}

}  // namespace

// "secret", "collection_slug" and "bearer_token" are sent from the table;
// FromApi sets them itself, since no reply holds them as they are stored.
const Table& Attributes() {
  using W = api::ProvisionerWebhook;
  constexpr Flags kSet = kRequired | kRequiresReplace;
  constexpr Flags kReported = kComputed;
  // A row gives the resource's flags first and the data source's second, so kAbsent in second
  // place hides an attribute from the data source. Own rows have no API member and are neither
  // sent nor read back by the table; ToApi and FromApi must deal with them.
  static const Table kTable(
      "provisionerWebhook",
      {
          Table::Row("id", &Model::id, &W::id, "id", kComputed | kUseStateForUnknown, kOptional | kComputed, kSend),
          Table::Row("name", &Model::name, &W::name, "name", kSet, kOptional | kComputed, kSend),
          Table::Own("provisioner_id", &Model::provisioner_id, "", kSet, kRequired),
          Table::Own("authority_id", &Model::authority_id, "", kSet, kRequired),
          Table::Row("kind", &Model::kind, &W::kind, "kind", kSet, kReported, kSend),
          Table::Row("cert_type", &Model::cert_type, &W::cert_type, "certType", kSet, kReported, kSend),
          Table::Row("server_type", &Model::server_type, &W::server_type, "serverType", kSet, kReported, kSend),
          Table::Row("url", &Model::url, &W::url, "url", kFixed | kComputed | kUseStateForUnknown, kReported, kSend),
          Table::Row("secret", &Model::secret, &W::secret, "secret", kComputed | kSensitive | kUseStateForUnknown,
                     kAbsent, kSend),
          Table::Row("collection_slug", &Model::collection_slug, &W::collection_slug, "collectionSlug", kFixed, kAbsent,
                     kSend),
          Table::Row("disable_tls_client_auth", &Model::disable_tls_client_auth, &W::disable_tls_client_auth,
                     "disableTLSClientAuth", kFixed, kReported, kSend | kKeepEmpty)
              .SemanticEquality(tf::Equality::NullIsFalse()),
          Table::Row("bearer_token", &Model::bearer_token, &W::bearer_token, "bearerToken", kCredential, kAbsent,
                     kSend),
          Table::Own("bearer_token_wo", &Model::bearer_token_wo, "", kWriteOnlyTwin, kAbsent)
              .DescribedBy("bearerToken")
              .Wrap(WriteOnlyOf("bearer_token", "bearer_token_wo_version")),
          Table::Own("bearer_token_wo_version", &Model::bearer_token_wo_version,
                     WriteOnlyVersionDescription("bearer_token_wo", "webhook"), kFixed, kAbsent),
          Table::OwnObject("basic_auth", &Model::basic_auth, BasicAuthAttributes(), "", kFixed, kAbsent)
              .DescribedByInner(),
      });
  return kTable;
}

// Spelled as in the request body ("bearerToken", not "bearer_token"). Naming "basicAuth" drops the
// whole block, user name included. A new credential in the body has to be added here as well, or
// Create would trace it.
const std::vector<std::string>& SecretMembers() {
  static const std::vector<std::string> kMembers = {"bearerToken", "secret", "basicAuth"};
  return kMembers;
}

// The table converts the rows that carry kSend, then the credentials are completed by hand. The
// diagnostics stay empty, which is why Create can take the value alone.
Converted<api::ProvisionerWebhook> ToApi(const Model& model) {
  Converted<api::ProvisionerWebhook> out{Attributes().ToApi(model), {}};
  api::ProvisionerWebhook& body = out.value;
  // The stored credential or its write-only twin (validation allows one).
  if (model.bearer_token.IsNull()) Put(model.bearer_token_wo, &body.bearer_token);
  if (model.basic_auth) {
    const BasicAuthModel& b = *model.basic_auth;
    api::BasicAuth auth = BasicAuthAttributes().ToApi(b);
    // Tested for null, not for empty: a stored password of "" is kept, and the twin is then not
    // looked at.
    if (b.password.IsNull()) Put(b.password_wo, &auth.password);
    body.basic_auth = std::move(auth);
  }
  return out;
}

// The table runs first and the assignments after it replace single members, so moving the table
// call down would undo them.
Converted<Model> FromApi(const api::ProvisionerWebhook& reply, const Model& prior) {
  Converted<Model> out;
  Model& m = out.value = Attributes().FromApi(reply, prior);
  m.authority_id = tf::String::Of(prior.authority_id.ValueString());
  m.provisioner_id = tf::String::Of(prior.provisioner_id.ValueString());
  m.collection_slug = prior.collection_slug;
  m.bearer_token = prior.bearer_token;
  m.bearer_token_wo_version = prior.bearer_token_wo_version;
  m.basic_auth = prior.basic_auth;

  // The platform returns an external webhook's secret once, in the create
  // reply; every later read keeps the stored one.
  m.secret = tf::String::Null();
  // A secret in the reply wins. Without one, an EXTERNAL webhook keeps the prior secret unless
  // that is unknown, and any other server type ends with null.
  if (reply.secret) {
    m.secret = tf::String::Of(*reply.secret);
  } else if (reply.server_type == api::kProvisionerWebhookServerTypeEXTERNAL) {
    // A create reply without the secret: the plan's unknown would leave the
    // new webhook tainted; it is stored as null, so the object stays tracked.
    if (!prior.secret.IsUnknown()) m.secret = prior.secret;
  }
  return out;
}

// The empty id that ImportState writes selects the name; once a Read has stored the platform's id,
// later requests go by id.
WebhookPath ResourcePath(const Model& model) {
  WebhookPath p;
  p.authority_id = model.authority_id.ValueString();
  p.provisioner_id = model.provisioner_id.ValueString();
  p.by_name = model.id.ValueString().empty();
  p.key = p.by_name ? model.name.ValueString() : model.id.ValueString();
  return p;
}

// Asked by name "hook-a", the identity has an empty id and the name to match; asked by id, it has
// the id alone and the reply's name is not compared.
calls::Identity IdentityOf(const WebhookPath& path) {
  if (path.by_name) return calls::Identity{"id", "", {{"name", path.key}}};
  return calls::Identity{"id", path.key};
}

// The order of the checks matters: the parts are indexed only once there are exactly three. Only
// the authority id must be a UUID, while the provisioner id and the name may be any non-empty
// text.
ParsedImportID ParseImportID(std::string_view text) {
  static constexpr std::string_view kFormat = "Import ID must be \"<authority_id>/<provisioner_id>/<name>\"";
  std::vector<std::string> parts = calls::SplitImportID(text);
  if (parts.size() != 3) return {std::nullopt, std::string(kFormat)};
  for (const auto& part : parts) {
    // An empty part would name no webhook, or the provisioner's list.
    if (part.empty()) return {std::nullopt, std::string(kFormat) + ", with no part empty"};
  }
  if (!identifiers::IsUUID(parts[0]))
    return {std::nullopt, messages::Sprintf("Import authority_id %q is not a valid UUID", parts[0])};
  return {ImportID{parts[0], parts[1], parts[2]}, ""};
}

}  // namespace kestrelon::provider::webhook
