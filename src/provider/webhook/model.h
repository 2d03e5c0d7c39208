// The Terraform models of a provisioner webhook (resource and data source),
// their conversions to and from the API record, and the checks that keep a
// request from naming no webhook and a reply from being another webhook's.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "apiclient/v20231101/http.h"
#include "apiclient/v20231101/records.h"
#include "provider/calls/lifecycle.h"
#include "tf/data.h"
#include "tf/diagnostics.h"
#include "tf/model.h"
#include "tf/value.h"

namespace kestrelon::provider::webhook {

namespace api = kestrelon::apiclient::v20231101;

struct BasicAuthModel {
  tf::String Username;
  tf::String Password;
  tf::String PasswordWO;  // write-only: null but in Create, which reads the configuration
  tf::Int64 PasswordWOVersion;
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
  tf::String BearerTokenWO;  // write-only: null but in Create, which reads the configuration
  tf::Int64 BearerTokenWOVersion;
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

// Which webhook a reply must be: the one with the key's id, or (asked by
// name) any with a non-empty id; CheckName then holds it to the name.
calls::Identity IdentityOf(const WebhookPath& path);

// A reply asked for by name (Read after an import, the data source, and
// Create) must carry that name; otherwise decode_error is added with the
// reason and false returned.
bool CheckName(const api::Response& response, const std::string& name, const calls::Message& decode_error,
               tf::Diagnostics& diags);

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
