/*
 * Looks up one existing collection instance and never changes it. The configured slug and ID go
 * out in a single GET, and the decoded reply passes through FromApi into the state, with the
 * attribute table and conversion that the managed resource uses too. Configure has to fill client_
 * before Read, which checks it first; a failure in any step before the last returns without
 * writing state.
 */
#include "provider/collection_instance/data_source.h"

#include "apiclient/v20231101/client.h"
#include "provider/collection_instance/model.h"

namespace kestrelon::provider::collection_instance {

std::unique_ptr<tf::DataSource> NewDataSource() { return std::make_unique<DataSource>(); }

void DataSource::Metadata(const tf::Context& ctx, const tf::MetadataRequest& req, tf::MetadataResponse& resp) {
  (void)ctx, (void)req;
  resp.type_name = "kestrelon_collection_instance";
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
  if (!calls::RequireClient(client_, resp.diagnostics)) return;
  Model config;
  if (!calls::ReadModel(ctx, req.config, Attributes().Fields(), &config, resp.diagnostics)) return;

  const std::string& slug = config.collection_slug.ValueString();
  const std::string& id = config.id.ValueString();
  api::CollectionInstance reply;
  // Unlike the resource's Read, this call sets no not_found choice, and the one outcome that goes
  // on is kOk.
  auto outcome = calls::HandleReply(
      client_->GetCollectionInstance(ctx, slug, id, api::GetCollectionInstanceParams{}),
      {.status = 200,
       .client_error = {"Failed to read collection instance %s/%s: %v", slug, id, calls::kError},
       .response_error = {"Request %q received status %d reading collection instance %s/%s: %s", calls::kRequestID,
                          calls::kStatus, slug, id, calls::kAPIMessage},
       .decode_error = {"Failed to unmarshal collection instance %s/%s: %v", slug, id, calls::kError},
       .identity = calls::Identity{"id", id}},
      &reply, resp.diagnostics);
  if (outcome != calls::Outcome::kOk) return;

  // "data" is computed, so null in the configuration: it becomes "out_data".
  auto state = FromApi(reply, config);
  // Appended before the error test, so that FromApi's message reaches the user even though the
  // state is then dropped.
  resp.diagnostics.Append(state.diags);
  if (state.diags.HasError()) return;
  calls::Trace(ctx, "read collection instance %s/%s data source", slug, id);
  // Written last and in one go, so a failed lookup leaves no half-filled state behind.
  calls::WriteState(ctx, resp.state, Attributes().Fields(), state.value, resp.diagnostics);
}

}  // namespace kestrelon::provider::collection_instance
