/*
 * Looks up one collection by its slug and publishes it as a read-only Terraform object. Configure
 * fills client_, and Read stops early without it. Read then turns the configuration into a Model,
 * fetches the API record for its slug, and converts that record back into a Model for the state.
 * Schema, ReadModel and WriteState all take their attributes from the table behind Attributes().
 */
#include "provider/collection/data_source.h"

#include "apiclient/v20231101/client.h"
#include "provider/collection/model.h"
#include "provider/messages/format.h"

namespace kestrelon::provider::collection {

std::unique_ptr<tf::DataSource> NewDataSource() { return std::make_unique<DataSource>(); }

void DataSource::Metadata(const tf::Context& ctx, const tf::MetadataRequest& req, tf::MetadataResponse& resp) {
  (void)ctx, (void)req;
  resp.type_name = "kestrelon_collection";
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

  // The display form is for message texts only; the request and the identity below take the plain
  // ValueString().
  const std::string slug = config.slug.Display();
  api::Collection reply;
  auto outcome = calls::HandleReply(client_->GetCollection(ctx, config.slug.ValueString(), api::GetCollectionParams{}),
                                    {.status = 200,
                                     .client_error = {"Failed to read collection %s: %v", slug, calls::kError},
                                     .response_error = {"Request %q received status %d reading collection %s: %s",
                                                        calls::kRequestID, calls::kStatus, slug, calls::kAPIMessage},
                                     .decode_error = {"Failed to unmarshal collection %s: %v", slug, calls::kError},
                                     .identity = calls::Identity{"slug", config.slug.ValueString()}},
                                    &reply, resp.diagnostics);
  // No not_found choice is passed above, unlike the resource's ReadExpect, and every outcome but
  // kOk leaves here before any state is written.
  if (outcome != calls::Outcome::kOk) return;

  auto state = FromApi(reply, config);
  // Appended before the error test, so diagnostics that are not errors also reach the user.
  resp.diagnostics.Append(state.diags);
  if (state.diags.HasError()) return;
  calls::Trace(ctx, "read collection %q data source", messages::QuotedSlot(config.slug));
  calls::WriteState(ctx, resp.state, Attributes().Fields(), state.value, resp.diagnostics);
}

}  // namespace kestrelon::provider::collection
