#include "provider/provisioner/data_source.h"

#include <string>
#include <utility>

#include "apiclient/v20231101/client.h"
#include "provider/provisioner/model.h"
#include "provider/provisioner/schema.h"

namespace kestrelon::provider::provisioner {

std::unique_ptr<tf::DataSource> NewDataSource() { return std::make_unique<DataSource>(); }

void DataSource::Metadata(const tf::Context& ctx, const tf::MetadataRequest& req, tf::MetadataResponse& resp) {
  (void)ctx, (void)req;
  resp.type_name = "kestrelon_provisioner";
}

void DataSource::Schema(const tf::Context& ctx, const tf::SchemaRequest& req, tf::SchemaResponse& resp) {
  (void)ctx, (void)req;
  auto schema = ProvisionerSchema(SchemaKind::kDataSource, resp.diagnostics);
  if (schema) resp.schema = std::move(*schema);
}

void DataSource::Configure(const tf::Context& ctx, const tf::ConfigureRequest& req, tf::ConfigureResponse& resp) {
  (void)ctx;
  utils::ConfigureClient(req.provider_data, resp.diagnostics, &client);
}

void DataSource::Read(const tf::Context& ctx, const tf::ReadDataSourceRequest& req, tf::ReadDataSourceResponse& resp) {
  if (!utils::RequireClient(client, resp.diagnostics)) return;
  Model config;
  if (!utils::ReadModel(ctx, req.config, ModelFields(), &config, resp.diagnostics)) return;

  const std::string key = ProvisionerKey(config);
  const std::string& authority_id = config.AuthorityID.ValueString();
  // A request with an empty key would name the authority's whole list.
  if (key.empty() || authority_id.empty()) {
    base::Error why{key.empty() ? "either id or name must be set" : "authority_id is empty"};
    resp.diagnostics.AddError(std::string(utils::kClientErrorSummary),
                              utils::Sprintf("Failed to read provisioner %s: %v", config.ID.Display(), why));
    return;
  }

  api::Provisioner reply;
  auto outcome =
      utils::HandleReply(client->GetProvisioner(ctx, authority_id, key, api::GetProvisionerParams{}),
                         {.status = 200,
                          .client_error = {"Failed to read provisioner %s: %v", config.ID.Display(), utils::kError},
                          .response_error = {"Request %q received status %d reading provisioner %s: %s",
                                             utils::kRequestID, utils::kStatus, key, utils::kAPIMessage},
                          .decode_error = {"Failed to unmarshal provisioner %s: %v", key, utils::kError}},
                         &reply, resp.diagnostics);
  if (outcome != utils::Outcome::kOk) return;
  const bool by_id = !config.ID.ValueString().empty();
  if (auto wrong = NotTheProvisioner(reply, by_id ? key : "", by_id ? "" : key)) {
    resp.diagnostics.AddError(std::string(utils::kClientErrorSummary),
                              utils::Sprintf("Failed to unmarshal provisioner %s: %v", key, *wrong));
    return;
  }

  auto [model, diags] = fromAPI(ctx, reply, authority_id, req.config);
  resp.diagnostics.Append(diags);
  if (diags.HasError() || !model) return;
  utils::Trace(ctx, "read provisioner %q data source", key);
  utils::WriteState(ctx, resp.state, ModelFields(), *model, resp.diagnostics);
}

}  // namespace kestrelon::provider::provisioner
