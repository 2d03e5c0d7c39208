#include "provider/webhook/model.h"

#include <cctype>
#include <utility>

#include "provider/identifiers/uuid.h"
#include "provider/messages/format.h"
#include "provider/prior/optional.h"

namespace kestrelon::provider::webhook {

const tf::FieldTable<BasicAuthModel>& BasicAuthModelFields() {
  static const tf::FieldTable<BasicAuthModel> t = {
      tf::Field("username", &BasicAuthModel::Username),
      tf::Field("password", &BasicAuthModel::Password),
      tf::Field("password_wo", &BasicAuthModel::PasswordWO),
      tf::Field("password_wo_version", &BasicAuthModel::PasswordWOVersion),
  };
  return t;
}

const tf::FieldTable<Model>& ModelFields() {
  static const tf::FieldTable<Model> t = {
      tf::Field("id", &Model::ID),
      tf::Field("authority_id", &Model::AuthorityID),
      tf::Field("provisioner_id", &Model::ProvisionerID),
      tf::Field("name", &Model::Name),
      tf::Field("kind", &Model::Kind),
      tf::Field("cert_type", &Model::CertType),
      tf::Field("server_type", &Model::ServerType),
      tf::Field("url", &Model::URL),
      tf::Field("bearer_token", &Model::BearerToken),
      tf::Field("bearer_token_wo", &Model::BearerTokenWO),
      tf::Field("bearer_token_wo_version", &Model::BearerTokenWOVersion),
      tf::Nested("basic_auth", &Model::BasicAuth, BasicAuthModelFields()),
      tf::Field("disable_tls_client_auth", &Model::DisableTLSClientAuth),
      tf::Field("collection_slug", &Model::CollectionSlug),
      tf::Field("secret", &Model::Secret),
  };
  return t;
}

const tf::FieldTable<DataModel>& DataModelFields() {
  static const tf::FieldTable<DataModel> t = {
      tf::Field("id", &DataModel::ID),
      tf::Field("authority_id", &DataModel::AuthorityID),
      tf::Field("provisioner_id", &DataModel::ProvisionerID),
      tf::Field("name", &DataModel::Name),
      tf::Field("kind", &DataModel::Kind),
      tf::Field("cert_type", &DataModel::CertType),
      tf::Field("server_type", &DataModel::ServerType),
      tf::Field("url", &DataModel::URL),
      tf::Field("disable_tls_client_auth", &DataModel::DisableTLSClientAuth),
  };
  return t;
}

const std::vector<std::string>& SecretMembers() {
  static const std::vector<std::string> members = {"bearerToken", "secret", "basicAuth"};
  return members;
}

namespace {

std::optional<std::string> TextUnlessNull(const tf::String& v) {
  if (v.IsNull()) return std::nullopt;
  return v.ValueString();
}

// The getter's value at a root attribute, into `target`; diagnostics appended.
template <class T>
void ReadPrior(const tf::Context& ctx, const tf::AttributeGetter& getter, const char* name, T* target,
               tf::Diagnostics& diags) {
  diags.Append(getter.GetAttribute(ctx, tf::Path::Root(name), target));
}

void ReadPriorBasicAuth(const tf::Context& ctx, const tf::AttributeGetter& getter,
                        std::optional<BasicAuthModel>* target, tf::Diagnostics& diags) {
  const tf::Path path = tf::Path::Root("basic_auth");
  tf::Value v;
  tf::Diagnostics read = getter.GetAttributeValue(ctx, path, &v);
  diags.Append(read);
  if (read.HasError() || v.IsNull()) return;
  if (v.IsUnknown()) {
    diags.AddAttributeError(path, "Value Conversion Error",
                            "An unknown basic_auth object cannot be read. This is always an error in the provider.");
    return;
  }
  BasicAuthModel m;
  tf::ReadObject(v, path, BasicAuthModelFields(), m, diags);
  *target = std::move(m);
}

}  // namespace

api::ProvisionerWebhook toAPI(const Model& model) {
  api::ProvisionerWebhook body;
  body.Id = TextUnlessNull(model.ID);
  body.Name = model.Name.ValueString();
  body.Kind = model.Kind.ValueString();
  body.CertType = model.CertType.ValueString();
  body.ServerType = model.ServerType.ValueString();
  // The stored credential or its write-only twin (validation allows one).
  body.BearerToken = TextUnlessNull(model.BearerToken.IsNull() ? model.BearerTokenWO : model.BearerToken);
  body.CollectionSlug = TextUnlessNull(model.CollectionSlug);
  body.Secret = TextUnlessNull(model.Secret);
  body.Url = TextUnlessNull(model.URL);
  if (!model.DisableTLSClientAuth.IsNull()) body.DisableTLSClientAuth = model.DisableTLSClientAuth.ValueBool();
  if (model.BasicAuth) {
    api::BasicAuth auth;
    auth.Username = model.BasicAuth->Username.ValueString();
    const BasicAuthModel& b = *model.BasicAuth;
    auth.Password = (b.Password.IsNull() ? b.PasswordWO : b.Password).ValueString();
    body.BasicAuth = std::move(auth);
  }
  return body;
}

tf::Diagnostics fromAPI(const tf::Context& ctx, const api::ProvisionerWebhook& reply, const tf::AttributeGetter& getter,
                        Model* model) {
  tf::Diagnostics diags;
  Model m;
  m.ID = tf::String::Of(reply.Id.value_or(""));
  m.Name = tf::String::Of(reply.Name);
  m.Kind = tf::String::Of(reply.Kind);
  m.CertType = tf::String::Of(reply.CertType);
  m.ServerType = tf::String::Of(reply.ServerType);
  m.URL = tf::String::Of(reply.Url.value_or(""));

  // The platform returns an external webhook's secret once, in the create
  // reply; every later read keeps the stored one.
  if (reply.Secret) {
    m.Secret = tf::String::Of(*reply.Secret);
  } else if (reply.ServerType == api::ProvisionerWebhookServerTypeEXTERNAL) {
    ReadPrior(ctx, getter, "secret", &m.Secret, diags);
    // A create reply without the secret: the plan's unknown would leave the
    // new webhook tainted; it is stored as null, so the object stays tracked.
    if (m.Secret.IsUnknown()) m.Secret = tf::String::Null();
  }
  ReadPrior(ctx, getter, "collection_slug", &m.CollectionSlug, diags);
  ReadPrior(ctx, getter, "bearer_token", &m.BearerToken, diags);
  ReadPrior(ctx, getter, "bearer_token_wo_version", &m.BearerTokenWOVersion, diags);
  ReadPriorBasicAuth(ctx, getter, &m.BasicAuth, diags);

  auto disable =
      prior::ToOptionalBool(ctx, reply.DisableTLSClientAuth, getter, tf::Path::Root("disable_tls_client_auth"));
  m.DisableTLSClientAuth = disable.value;
  diags.Append(disable.diags);

  *model = std::move(m);
  return diags;
}

DataModel dataFromAPI(const api::ProvisionerWebhook& reply, const DataModel& config) {
  DataModel m;
  m.ID = tf::String::Of(reply.Id.value_or(""));
  m.AuthorityID = tf::String::Of(config.AuthorityID.ValueString());
  m.ProvisionerID = tf::String::Of(config.ProvisionerID.ValueString());
  m.Name = tf::String::Of(reply.Name);
  m.Kind = tf::String::Of(reply.Kind);
  m.CertType = tf::String::Of(reply.CertType);
  m.ServerType = tf::String::Of(reply.ServerType);
  m.URL = tf::String::Of(reply.Url.value_or(""));
  m.DisableTLSClientAuth = tf::Bool::Of(reply.DisableTLSClientAuth.value_or(false));
  return m;
}

WebhookPath ResourcePath(const Model& model) {
  WebhookPath p;
  p.authority_id = model.AuthorityID.ValueString();
  p.provisioner_id = model.ProvisionerID.ValueString();
  p.by_name = model.ID.ValueString().empty();
  p.key = p.by_name ? model.Name.ValueString() : model.ID.ValueString();
  return p;
}

calls::Identity IdentityOf(const WebhookPath& path) {
  return path.by_name ? calls::Identity{"id"} : calls::Identity{"id", path.key};
}

bool CheckName(const api::Response& response, const std::string& name, const calls::Message& decode_error,
               tf::Diagnostics& diags) {
  base::Status st = calls::CheckIdentity(response.body, calls::Identity{"name", name});
  if (st.ok()) return true;
  calls::AddDecodeError(decode_error, st.error(), diags);
  return false;
}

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
