// The Terraform models of a provisioner webhook (resource and data source),
// their conversions to and from the API record, and the checks that keep a
// request from naming no webhook and a reply from being another webhook's.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "apiclient/v20231101/records.h"
#include "provider/utils/lifecycle.h"
#include "tf/data.h"
#include "tf/diagnostics.h"
#include "tf/model.h"
#include "tf/value.h"

namespace kestrelon::provider::webhook {

namespace api = kestrelon::apiclient::v20231101;

struct BasicAuthModel {
  tf::String Username;
  tf::String Password;
};

struct Model {
  tf::String ID;
  tf::String AuthorityID;
  tf::String ProvisionerID;
  tf::String Name;
  tf::String Kind;
  tf::String CertType;
  tf::String ServerType;
  tf::String URL;
  tf::String BearerToken;
  std::optional<BasicAuthModel> BasicAuth;
  tf::Bool DisableTLSClientAuth;
  tf::String CollectionSlug;
  tf::String Secret;
};

struct DataModel {
  tf::String ID;
  tf::String AuthorityID;
  tf::String ProvisionerID;
  tf::String Name;
  tf::String Kind;
  tf::String CertType;
  tf::String ServerType;
  tf::String URL;
  tf::Bool DisableTLSClientAuth;
};

const tf::FieldTable<BasicAuthModel>& BasicAuthModelFields();
const tf::FieldTable<Model>& ModelFields();
const tf::FieldTable<DataModel>& DataModelFields();

// The members of a create body that hold credentials; trace lines leave them out.
const std::vector<std::string>& SecretMembers();

// The create body. Optional texts go out whenever the attribute is not null,
// so the unknown "id" and "secret" of a plan (and an unconfigured "url") are
// sent as empty texts.
api::ProvisionerWebhook toAPI(const Model& model);

// The state for a reply. The platform never returns the credentials or the
// collection, and returns the secret only when the webhook is created, so
// those come from `getter` (the plan in Create, the prior state in Read);
// "authority_id" and "provisioner_id" are left null for the caller.
tf::Diagnostics fromAPI(const tf::Context& ctx, const api::ProvisionerWebhook& reply, const tf::AttributeGetter& getter,
                        Model* model);

// The data source's state for a reply: known values only.
DataModel dataFromAPI(const api::ProvisionerWebhook& reply, const DataModel& config);

// The path values of one webhook request: the webhook key is the "id" or,
// when the resource does not know it yet (right after an import), the name.
struct WebhookPath {
  std::string authority_id;
  std::string provisioner_id;
  std::string key;
  bool by_name = false;
};
WebhookPath ResourcePath(const Model& model);

// Why the path cannot be sent (an empty value would name another object
// or the list), or nullopt when it can. The create call names only the
// parents, so it passes with_key false.
std::optional<std::string> EmptyPathValue(const WebhookPath& path, bool with_key = true);

// Why a decoded reply is not the webhook asked for, or nullopt when it is.
// A create reply must carry a new identifier and the planned name.
std::optional<std::string> NotTheWebhook(const api::ProvisionerWebhook& reply, const WebhookPath& asked);
std::optional<std::string> NotTheCreatedWebhook(const api::ProvisionerWebhook& reply, std::string_view name);

// A failure that the checks above found, as the operation's client error:
// `message` with its kError slot filled by `why`.
void AddClientError(const utils::Message& message, const std::string& why, tf::Diagnostics& diags);

// An import ID "<authority_id>/<provisioner_id>/<name>" taken apart, or the
// detail of the "Invalid import ID" diagnostic.
struct ImportID {
  std::string authority_id;
  std::string provisioner_id;
  std::string name;
};
struct ParsedImportID {
  std::optional<ImportID> id;
  std::string error;  // set when id is absent
};
ParsedImportID ParseImportID(std::string_view text);

// Whether the text is a UUID: the hyphenated 36-character form, that form in
// braces or after "urn:uuid:", or the 32 hex digits alone.
bool IsUUID(std::string_view text);

}  // namespace kestrelon::provider::webhook
