// The Terraform model of a provisioner webhook, shared by the resource and
// the data source: its attribute table, its conversions to and from the API
// record, and the checks that keep a request from naming no webhook and a
// reply from being another webhook's.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "apiclient/v20231101/records.h"
#include "provider/attributes/table.h"
#include "provider/calls/lifecycle.h"
#include "tf/value.h"

namespace kestrelon::provider::webhook {

namespace api = kestrelon::apiclient::v20231101;

struct BasicAuthModel {
  tf::String username;
  tf::String password;
  tf::String password_wo;  // write-only: null but in Create, which reads the configuration
  tf::Int64 password_wo_version;
};

// The data source has none of the credentials, the secret nor the collection.
struct Model {
  tf::String id;
  tf::String authority_id;
  tf::String provisioner_id;
  tf::String name;
  tf::String kind;
  tf::String cert_type;
  tf::String server_type;
  tf::String url;
  tf::String bearer_token;
  tf::String bearer_token_wo;  // write-only: null but in Create, which reads the configuration
  tf::Int64 bearer_token_wo_version;
  std::optional<BasicAuthModel> basic_auth;
  tf::Bool disable_tls_client_auth;
  tf::String collection_slug;
  tf::String secret;
};

using Table = attributes::Table<Model, api::ProvisionerWebhook>;
const Table& Attributes();

// The members of a create body that hold credentials; trace lines leave them out.
const std::vector<std::string>& SecretMembers();

// The create body. Optional texts go out whenever the attribute is not null,
// so the unknown "id" and "secret" of a plan (and an unconfigured "url") are
// sent as empty texts; a null credential gives way to its write-only twin.
attributes::Converted<api::ProvisionerWebhook> ToApi(const Model& model);

// The state for a reply (prior: the plan in Create, the prior state in Read,
// the configuration in the data source). The platform never returns the
// credentials or the collection, and returns the secret only when the
// webhook is created, so those are the prior's; so are "authority_id" and
// "provisioner_id", which are the request's path.
attributes::Converted<Model> FromApi(const api::ProvisionerWebhook& reply, const Model& prior);

// The path values of one webhook request: the webhook key is the "id" or,
// when the resource does not know it yet (right after an import), the name.
struct WebhookPath {
  std::string authority_id;
  std::string provisioner_id;
  std::string key;
  bool by_name = false;
};
WebhookPath ResourcePath(const Model& model);

// Which webhook a reply must be: the one with the key's id, or (asked by
// name: Read after an import, the data source) any with a non-empty id and
// that name.
calls::Identity IdentityOf(const WebhookPath& path);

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

}  // namespace kestrelon::provider::webhook
