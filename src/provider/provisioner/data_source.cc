/*
 * Serves the kestrelon_provisioner data source, which looks up one provisioner of an authority by
 * id or name. Its schema and field list come from the attribute table that also converts the
 * reply, so the three stay in step. Configure must store the provider's client before Read can
 * work. Read turns the configuration into a lookup key, fetches the provisioner, converts it and
 * writes the state, returning at the first step that fails.
 */
#include "provider/provisioner/data_source.h"

#include <string>
#include <utility>

#include "apiclient/v20231101/client.h"
#include "provider/provisioner/model.h"

namespace kestrelon::provider::provisioner {

std::unique_ptr<tf::DataSource> NewDataSource() { return std::make_unique<DataSource>(); }

void DataSource::Metadata(const tf::Context& ctx, const tf::MetadataRequest& req, tf::MetadataResponse& resp) {
  (void)ctx, (void)req;
  resp.type_name = "kestrelon_provisioner";
}

void DataSource::Schema(const tf::Context& ctx, const tf::SchemaRequest& req, tf::SchemaResponse& resp) {
  (void)ctx, (void)req;
  if (auto schema = Attributes().DataSourceSchema(resp.diagnostics)) resp.schema = std::move(*schema);
}

void DataSource::Configure(const tf::Context& ctx, const tf::ConfigureRequest& req, tf::ConfigureResponse& resp) {
  (void)ctx;
  calls::ConfigureClient(req.provider_data, resp.diagnostics, &client_);
}

void DataSource::Read(const tf::Context& ctx, const tf::ReadDataSourceRequest& req, tf::ReadDataSourceResponse& resp) {
  // Stops a Read that runs before Configure has stored a client.
  if (!calls::RequireClient(client_, resp.diagnostics)) return;
  Model config;
  if (!calls::ReadModel(ctx, req.config, Attributes().DataSourceFields(), &config, resp.diagnostics)) return;

  // A non-empty id wins over a name; the chosen text goes into the request and into the messages
  // below.
  const std::string key = ProvisionerKey(config);
  const std::string& authority_id = config.authority_id.ValueString();
  // Without either the request would have no provisioner to name.
  if (key.empty()) {
    base::Error why{"either id or name must be set"};
    resp.diagnostics.AddError(std::string(calls::kClientErrorSummary),
                              messages::Sprintf("Failed to read provisioner %s: %v", config.id.Display(), why));
    return;
  }

  const calls::Message decode_error{"Failed to unmarshal provisioner %s: %v", key, calls::kError};
  api::Provisioner reply;
  auto outcome =
      calls::HandleReply(client_->GetProvisioner(ctx, authority_id, key, api::GetProvisionerParams{}),
                         {.status = 200,
                          .client_error = {"Failed to read provisioner %s: %v", config.id.Display(), calls::kError},
                          .response_error = {"Request %q received status %d reading provisioner %s: %s",
                                             calls::kRequestID, calls::kStatus, key, calls::kAPIMessage},
                          .decode_error = decode_error,
                          .identity = LookupIdentity(config)},
                         &reply, resp.diagnostics);
  if (outcome != calls::Outcome::kOk) return;

  // A data source has no earlier state to compare with, so the configuration stands in as the
  // prior model; FromApi takes authority_id from it.
  auto state = FromApi(reply, config);
  // Appended before the error check, so that the diagnostics reach the user even when the
  // conversion failed.
  resp.diagnostics.Append(state.diags);
  if (state.diags.HasError()) return;
  calls::Trace(ctx, "read provisioner %q data source", key);
  calls::WriteState(ctx, resp.state, Attributes().DataSourceFields(), state.value, resp.diagnostics);
}

}  // namespace kestrelon::provider::provisioner
