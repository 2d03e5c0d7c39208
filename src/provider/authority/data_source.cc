/*
 * Looks up one authority by its configured id and writes it as data source state. Configure stores
 * the client that Read then uses, and Read stops at the first step that fails, before any state is
 * written. The schema, the config parsing and the state writing all draw on the data-source column
 * of the shared attribute table, so they agree on which attributes exist.
 */
#include "provider/authority/data_source.h"

#include "apiclient/v20231101/client.h"
#include "provider/authority/model.h"

namespace kestrelon::provider::authority {

std::unique_ptr<tf::DataSource> NewDataSource() { return std::make_unique<DataSource>(); }

void DataSource::Metadata(const tf::Context& ctx, const tf::MetadataRequest& req, tf::MetadataResponse& resp) {
  (void)ctx, (void)req;
  resp.type_name = "kestrelon_authority";
}

void DataSource::Schema(const tf::Context& ctx, const tf::SchemaRequest& req, tf::SchemaResponse& resp) {
  (void)ctx, (void)req;
  // A failed description lookup yields nullopt with its error already in the diagnostics, and the
  // response's schema is then left as it was.
  if (auto schema = Attributes().DataSourceSchema(resp.diagnostics)) resp.schema = std::move(*schema);
}

void DataSource::Configure(const tf::Context& ctx, const tf::ConfigureRequest& req, tf::ConfigureResponse& resp) {
  (void)ctx;
  calls::ConfigureClient(req.provider_data, resp.diagnostics, &client_);
}

void DataSource::Read(const tf::Context& ctx, const tf::ReadDataSourceRequest& req, tf::ReadDataSourceResponse& resp) {
  if (!calls::RequireClient(client_, resp.diagnostics)) return;
  Model config;
  if (!calls::ReadModel(ctx, req.config, Attributes().DataSourceFields(), &config, resp.diagnostics)) return;

  api::Authority reply;
  auto outcome = calls::HandleReply(
      client_->GetAuthority(ctx, config.id.ValueString(), api::GetAuthorityParams{}),
      {.status = 200,
       .client_error = {"Failed to read authority %s: %v", config.id.Display(), calls::kError},
       .response_error = {"Request %q received status %d reading authority %s: %s", calls::kRequestID, calls::kStatus,
                          config.id.Display(), calls::kAPIMessage},
       .decode_error = {"Failed to unmarshal authority %s: %v", config.id.Display(), calls::kError},
       .identity = calls::Identity{"id", config.id.ValueString()}},
      &reply, resp.diagnostics);
  if (outcome != calls::Outcome::kOk) return;

  // The configuration acts as the prior, so rows with kKeepEmpty first take over its nulls; the
  // two assignments below replace those values.
  auto state = FromApi(reply, config);
  resp.diagnostics.Append(state.diags);
  if (state.diags.HasError()) return;
  // Every value the data source gives is known, where the resource keeps a
  // prior null that the reply leaves empty.
  state.value.active_revocation = attributes::Known<tf::Bool>(reply.active_revocation);
  state.value.admin_emails = attributes::Known<tf::Set>(reply.admin_emails);
  calls::Trace(ctx, "read authority %q data source", config.id.ValueString());
  // FromApi also sets subdomain and the issuer blocks, but their data-source column is kAbsent, so
  // this field table leaves them out.
  calls::WriteState(ctx, resp.state, Attributes().DataSourceFields(), state.value, resp.diagnostics);
}

}  // namespace kestrelon::provider::authority
