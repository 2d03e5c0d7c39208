/*
 * Looks up one existing attestation authority by the id in the configuration and publishes its
 * fields as a read-only data source. Configure fills client_, which Read needs before it can do
 * anything else. Read then takes the id from the configuration to a GET request, the reply to a
 * model and the model to state; a step that fails ends the call before state is written.
 */
#include "provider/attestation_authority/data_source.h"

#include "apiclient/v20231101/client.h"
#include "provider/attestation_authority/model.h"
#include "provider/utils/describe.h"

namespace kestrelon::provider::attestation_authority {

std::unique_ptr<tf::DataSource> NewDataSource() { return std::make_unique<DataSource>(); }

void DataSource::Metadata(const tf::Context& ctx, const tf::MetadataRequest& req, tf::MetadataResponse& resp) {
  (void)ctx, (void)req;
  // The resource has the same type name; Terraform keeps data sources and resources in separate
  // namespaces, so the two do not clash.
  resp.type_name = "kestrelon_attestation_authority";
}

void DataSource::Schema(const tf::Context& ctx, const tf::SchemaRequest& req, tf::SchemaResponse& resp) {
  (void)ctx, (void)req;
  // The attribute texts are looked up by API name, such as attestorRoots for attestor_roots. When
  // there is no description, resp.schema is left untouched.
  auto described = utils::DescribeOrDiagnose("attestationAuthority", resp.diagnostics);
  if (!described) return;
  const utils::Description& a = *described;

  tf::Schema schema;
  schema.markdown_description = a.description;
  schema.attributes = {
      tf::StringAttribute("id").Required().Markdown(a.Prop("id")),
      tf::StringAttribute("slug").Computed().Markdown(a.Prop("slug")),
      tf::StringAttribute("name").Computed().Markdown(a.Prop("name")),
      tf::StringAttribute("root").Computed().Markdown(a.Prop("root")),
      tf::StringAttribute("attestor_roots").Computed().Markdown(a.Prop("attestorRoots")),
      tf::StringAttribute("attestor_intermediates").Computed().Markdown(a.Prop("attestorIntermediates")),
      tf::StringAttribute("created_at").Computed().Markdown(a.Prop("createdAt")),
  };
  resp.schema = std::move(schema);
}

void DataSource::Configure(const tf::Context& ctx, const tf::ConfigureRequest& req, tf::ConfigureResponse& resp) {
  (void)ctx;
  utils::ConfigureClient(req.provider_data, resp.diagnostics, &client_);
}

void DataSource::Read(const tf::Context& ctx, const tf::ReadDataSourceRequest& req, tf::ReadDataSourceResponse& resp) {
  if (!utils::RequireClient(client_, resp.diagnostics)) return;
  Model config;
  if (!utils::ReadModel(ctx, req.config, ModelFields(), &config, resp.diagnostics)) return;

  // Refers into config, which therefore has to outlive the request and its messages.
  const std::string& id = config.ID.ValueString();
  api::AttestationAuthority reply;
  // Arguments fill the verbs of each message in order: in response_error, kRequestID goes to the
  // first %q and kStatus to %d.
  auto outcome =
      utils::HandleReply(client_->GetAttestationAuthority(ctx, id, api::GetAttestationAuthorityParams{}),
                         {.status = 200,
                          .client_error = {"Failed to read attestation authority %q: %v", id, utils::kError},
                          .response_error = {"Request %q received status %d reading attestation authority %q: %s",
                                             utils::kRequestID, utils::kStatus, id, utils::kAPIMessage},
                          .decode_error = {"Failed to unmarshal attestation authority %q: %v", id, utils::kError},
                          .identity = utils::Identity{"id", id}},
                         &reply, resp.diagnostics);
  if (outcome != utils::Outcome::kOk) return;

  Model state;
  // Kept apart from resp.diagnostics so that the check below sees the errors of this conversion
  // alone.
  tf::Diagnostics converted = fromAPI(ctx, reply, req.config, &state);
  resp.diagnostics.Append(converted);
  if (converted.HasError()) return;
  utils::Trace(ctx, "read attestation authority %q data source", id);
  utils::WriteState(ctx, resp.state, ModelFields(), state, resp.diagnostics);
}

}  // namespace kestrelon::provider::attestation_authority
