/*
 * Answers a Terraform read of one existing webhook: the configuration is decoded into a Model,
 * turned into a request path, and the reply is checked and converted back into state. Configure
 * stores the client that Read needs, so Read stops at once when none is held. Schema and Read use
 * the same attribute table in its data source form, which keeps the declared and the decoded
 * attributes in step. A stage of Read that fails returns before WriteState, so no partial state is
 * written.
 */
#include "provider/webhook/data_source.h"

#include "apiclient/v20231101/client.h"
#include "provider/webhook/model.h"

namespace kestrelon::provider::webhook {

std::unique_ptr<tf::DataSource> NewDataSource() { return std::make_unique<DataSource>(); }

void DataSource::Metadata(const tf::Context& ctx, const tf::MetadataRequest& req, tf::MetadataResponse& resp) {
  (void)ctx, (void)req;
  resp.type_name = "kestrelon_provisioner_webhook";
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
  if (!calls::ReadModel(ctx, req.config, Attributes().DataSourceFields(), &config, resp.diagnostics)) return;

  // By id when one is configured, else by name.
  WebhookPath path;
  path.authority_id = config.authority_id.ValueString();
  path.provisioner_id = config.provisioner_id.ValueString();
  // The choice rests on null alone. With a null id and the name "ci-hook" the key is "ci-hook";
  // with both configured the id is the key and the name is not sent.
  path.by_name = config.id.IsNull();
  path.key = path.by_name ? config.name.ValueString() : config.id.ValueString();

  const std::string id = config.id.Display();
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

  auto state = FromApi(reply, config);
  // Passed on before the check, so that diagnostics which are not errors reach the user on the
  // successful path too.
  resp.diagnostics.Append(state.diags);
  if (state.diags.HasError()) return;
  // Every value the data source gives is known, where the resource keeps a
  // prior null that the reply leaves empty.
  state.value.disable_tls_client_auth = attributes::Known<tf::Bool>(reply.disable_tls_client_auth);
  calls::Trace(ctx, "read webhook %q data source", path.key);
  calls::WriteState(ctx, resp.state, Attributes().DataSourceFields(), state.value, resp.diagnostics);
}

}  // namespace kestrelon::provider::webhook
