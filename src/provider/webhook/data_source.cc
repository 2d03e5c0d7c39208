#include "provider/webhook/data_source.h"

#include "apiclient/v20231101/client.h"
#include "provider/descriptions/describe.h"
#include "provider/webhook/model.h"

namespace kestrelon::provider::webhook {

std::unique_ptr<tf::DataSource> NewDataSource() { return std::make_unique<DataSource>(); }

void DataSource::Metadata(const tf::Context& ctx, const tf::MetadataRequest& req, tf::MetadataResponse& resp) {
  (void)ctx, (void)req;
  resp.type_name = "kestrelon_provisioner_webhook";
}

void DataSource::Schema(const tf::Context& ctx, const tf::SchemaRequest& req, tf::SchemaResponse& resp) {
  (void)ctx, (void)req;
  auto described = calls::DescribeOrDiagnose("provisionerWebhook", resp.diagnostics);
  if (!described) return;
  const descriptions::Description& w = *described;

  tf::Schema schema;
  schema.markdown_description = w.description;
  schema.attributes = {
      tf::StringAttribute("id").Optional().Computed().Markdown(w.Prop("id")),
      tf::StringAttribute("name").Optional().Computed().Markdown(w.Prop("name")),
      tf::StringAttribute("provisioner_id").Required().Markdown(""),
      tf::StringAttribute("authority_id").Required().Markdown(""),
      tf::StringAttribute("kind").Computed().Markdown(w.Prop("kind")),
      tf::StringAttribute("cert_type").Computed().Markdown(w.Prop("certType")),
      tf::StringAttribute("server_type").Computed().Markdown(w.Prop("serverType")),
      tf::StringAttribute("url").Computed().Markdown(w.Prop("url")),
      tf::BoolAttribute("disable_tls_client_auth").Computed().Markdown(w.Prop("disableTLSClientAuth")),
  };
  resp.schema = std::move(schema);
}

void DataSource::Configure(const tf::Context& ctx, const tf::ConfigureRequest& req, tf::ConfigureResponse& resp) {
  (void)ctx;
  calls::ConfigureClient(req.provider_data, resp.diagnostics, &client_);
}

void DataSource::Read(const tf::Context& ctx, const tf::ReadDataSourceRequest& req, tf::ReadDataSourceResponse& resp) {
  if (!calls::RequireClient(client_, resp.diagnostics)) return;
  DataModel config;
  if (!calls::ReadModel(ctx, req.config, DataModelFields(), &config, resp.diagnostics)) return;

  // By id when one is configured, else by name.
  WebhookPath path;
  path.authority_id = config.AuthorityID.ValueString();
  path.provisioner_id = config.ProvisionerID.ValueString();
  path.by_name = config.ID.IsNull();
  path.key = path.by_name ? config.Name.ValueString() : config.ID.ValueString();

  const std::string id = config.ID.Display();
  const calls::Message decode_error{"Failed to unmarshal webhook %s: %v", id, calls::kError};
  auto result = client_->GetWebhook(ctx, path.authority_id, path.provisioner_id, path.key, api::GetWebhookParams{});
  api::ProvisionerWebhook reply;
  auto outcome = calls::HandleReply(result,
                                    {.status = 200,
                                     .client_error = {"Failed to read webhook %s: %v", id, calls::kError},
                                     .response_error = {"Request %q received status %d reading webhook %s: %s",
                                                        calls::kRequestID, calls::kStatus, id, calls::kAPIMessage},
                                     .decode_error = decode_error,
                                     .identity = IdentityOf(path)},
                                    &reply, resp.diagnostics);
  if (outcome != calls::Outcome::kOk) return;
  if (path.by_name && !CheckName(result.value(), path.key, decode_error, resp.diagnostics)) return;

  calls::Trace(ctx, "read webhook %q data source", path.key);
  calls::WriteState(ctx, resp.state, DataModelFields(), dataFromAPI(reply, config), resp.diagnostics);
}

}  // namespace kestrelon::provider::webhook
