#include "provider/authority/data_source.h"

#include "apiclient/v20231101/client.h"
#include "provider/authority/model.h"
#include "provider/descriptions/describe.h"

namespace kestrelon::provider::authority {

std::unique_ptr<tf::DataSource> NewDataSource() { return std::make_unique<DataSource>(); }

void DataSource::Metadata(const tf::Context& ctx, const tf::MetadataRequest& req, tf::MetadataResponse& resp) {
  (void)ctx, (void)req;
  resp.type_name = "kestrelon_authority";
}

void DataSource::Schema(const tf::Context& ctx, const tf::SchemaRequest& req, tf::SchemaResponse& resp) {
  (void)ctx, (void)req;
  auto described = calls::DescribeOrDiagnose("authority", resp.diagnostics);
  if (!described) return;
  const descriptions::Description& a = *described;

  tf::Schema schema;
  schema.markdown_description = a.description;
  schema.attributes = {
      tf::StringAttribute("id").Required().Markdown(a.Prop("id")),
      tf::StringAttribute("name").Computed().Markdown(a.Prop("name")),
      tf::StringAttribute("type").Computed().Markdown(a.Prop("type")),
      tf::StringAttribute("domain").Computed().Markdown(a.Prop("domain")),
      tf::StringAttribute("fingerprint").Computed().Markdown(a.Prop("fingerprint")),
      tf::StringAttribute("root").Computed().Markdown(a.Prop("root")),
      tf::StringAttribute("created_at").Computed().Markdown(a.Prop("createdAt")),
      tf::BoolAttribute("active_revocation").Computed().Markdown(a.Prop("activeRevocation")),
      tf::SetAttribute("admin_emails").Computed().Markdown(a.Prop("adminEmails")),
  };
  resp.schema = std::move(schema);
}

void DataSource::Configure(const tf::Context& ctx, const tf::ConfigureRequest& req, tf::ConfigureResponse& resp) {
  (void)ctx;
  calls::ConfigureClient(req.provider_data, resp.diagnostics, &client_);
}

void DataSource::Read(const tf::Context& ctx, const tf::ReadDataSourceRequest& req, tf::ReadDataSourceResponse& resp) {
  if (!calls::RequireClient(client_, resp.diagnostics)) return;
  DataModel model;
  if (!calls::ReadModel(ctx, req.config, DataModelFields(), &model, resp.diagnostics)) return;

  api::Authority reply;
  auto outcome =
      calls::HandleReply(client_->GetAuthority(ctx, model.ID.ValueString(), api::GetAuthorityParams{}),
                         {.status = 200,
                          .client_error = {"Failed to read authority %s: %v", model.ID.Display(), calls::kError},
                          .response_error = {"Request %q received status %d reading authority %s: %s",
                                             calls::kRequestID, calls::kStatus, model.ID.Display(), calls::kAPIMessage},
                          .decode_error = {"Failed to unmarshal authority %s: %v", model.ID.Display(), calls::kError},
                          .identity = calls::Identity{"id", model.ID.ValueString()}},
                         &reply, resp.diagnostics);
  if (outcome != calls::Outcome::kOk) return;

  tf::Diagnostics converted = fromAPI(reply, model);
  resp.diagnostics.Append(converted);
  if (converted.HasError()) return;
  calls::Trace(ctx, "read authority %q data source", model.ID.ValueString());
  calls::WriteState(ctx, resp.state, DataModelFields(), model, resp.diagnostics);
}

}  // namespace kestrelon::provider::authority
