#include "provider/device_collection/resource.h"

#include <optional>
#include <string>

#include "apiclient/v20231101/client.h"
#include "provider/descriptions/describe.h"
#include "provider/device_collection/model.h"
#include "provider/messages/format.h"

namespace kestrelon::provider::device_collection {

namespace {

// Why a decoded reply is not the collection asked for, if it is not: the
// platform answered 200 but with no collection, or with another one.
std::optional<base::Error> NotTheCollection(const api::DeviceCollection& reply, const std::string& slug) {
  if (reply.Slug.empty()) return base::Error{"the reply holds no device collection slug"};
  if (reply.Slug != slug) {
    return base::Error{messages::Sprintf("the reply is for device collection %q, not %q", reply.Slug, slug)};
  }
  return std::nullopt;
}

// A call whose path would name no collection is never sent.
bool HasSlug(const std::string& slug, const calls::Message& client_error, tf::Diagnostics& diags) {
  if (!slug.empty()) return true;
  calls::Message::SlotValues values;
  values.error = base::Error{"the device collection slug is empty"};
  diags.AddError(std::string(calls::kClientErrorSummary), client_error.Render(values));
  return false;
}

// The decoded reply must be the collection asked for; otherwise the
// operation's decoding error, with what is wrong as the error.
bool IsTheCollection(const api::DeviceCollection& reply, const std::string& slug, const calls::Message& decode_error,
                     tf::Diagnostics& diags) {
  std::optional<base::Error> wrong = NotTheCollection(reply, slug);
  if (!wrong) return true;
  calls::Message::SlotValues values;
  values.error = *wrong;
  diags.AddError(std::string(calls::kClientErrorSummary), decode_error.Render(values));
  return false;
}

const char* const kBlocks[] = {"aws_vm", "gcp_vm", "azure_vm", "tpm"};

// The summary and the way the texts name each block, as in the errors for a
// missing block.
struct BlockWords {
  const char* summary;
  const char* named;
};
BlockWords WordsFor(std::string_view block) {
  if (block == "aws_vm") return {"AWS Device", "aws_vm"};
  if (block == "gcp_vm") return {"GCP Device", "gcp_vm"};
  if (block == "azure_vm") return {"Azure Device", "azure_vm"};
  return {"TPM Device", "tpm block"};
}

}  // namespace

std::unique_ptr<tf::Resource> NewResource() { return std::make_unique<Resource>(); }

void Resource::Metadata(const tf::Context& ctx, const tf::MetadataRequest& req, tf::MetadataResponse& resp) {
  (void)ctx, (void)req;
  resp.type_name = "kestrelon_device_collection";
}

void Resource::Schema(const tf::Context& ctx, const tf::SchemaRequest& req, tf::SchemaResponse& resp) {
  (void)ctx, (void)req;
  auto dc = calls::DescribeOrDiagnose("deviceCollection", resp.diagnostics);
  if (!dc) return;
  auto aws = calls::DescribeOrDiagnose("awsVM", resp.diagnostics);
  if (!aws) return;
  auto gcp = calls::DescribeOrDiagnose("gcpVM", resp.diagnostics);
  if (!gcp) return;
  auto azure = calls::DescribeOrDiagnose("azureVM", resp.diagnostics);
  if (!azure) return;
  auto tpm = calls::DescribeOrDiagnose("tpm", resp.diagnostics);
  if (!tpm) return;

  tf::Schema schema;
  schema.markdown_description = dc->description;
  schema.attributes = {
      tf::StringAttribute("id").Computed().Markdown("Internal use only"),
      tf::StringAttribute("slug").Required().RequiresReplace().Markdown(dc->Prop("slug")),
      tf::StringAttribute("display_name").Required().Markdown(dc->Prop("displayName")),
      tf::SetAttribute("admin_emails").Required().UseStateForUnknown().Markdown(dc->Prop("adminEmails")),
      tf::StringAttribute("device_type").Required().RequiresReplace().Markdown(dc->Prop("deviceType")),
      tf::SingleNestedAttribute(
          "aws_vm",
          {
              tf::SetAttribute("accounts").Required().Markdown(aws->Prop("accounts")),
              tf::BoolAttribute("disable_custom_sans").Optional().Markdown(aws->Prop("disableCustomSANs")),
          })
          .Optional()
          .Markdown(aws->description),
      tf::SingleNestedAttribute(
          "azure_vm",
          {
              tf::SetAttribute("resource_groups").Required().Markdown(azure->Prop("resourceGroups")),
              tf::BoolAttribute("disable_custom_sans").Optional().Markdown(azure->Prop("disableCustomSANs")),
              tf::StringAttribute("tenant_id").Required().Markdown(azure->Prop("tenantID")),
              tf::StringAttribute("audience").Optional().Markdown(azure->Prop("audience")),
          })
          .Optional()
          .Markdown(azure->description),
      tf::SingleNestedAttribute(
          "gcp_vm",
          {
              tf::SetAttribute("service_accounts").Optional().Markdown(gcp->Prop("serviceAccounts")),
              tf::SetAttribute("project_ids").Optional().Markdown(gcp->Prop("projectIDs")),
              tf::BoolAttribute("disable_custom_sans").Optional().Markdown(gcp->Prop("disableCustomSANs")),
          })
          .Optional()
          .Markdown(gcp->description),
      tf::SingleNestedAttribute(
          "tpm",
          {
              tf::StringAttribute("attestor_roots").Optional().Markdown(tpm->Prop("attestorRoots")),
              tf::StringAttribute("attestor_intermediates").Optional().Markdown(tpm->Prop("attestorIntermediates")),
              tf::BoolAttribute("force_cn").Optional().Markdown(tpm->Prop("forceCN")),
              tf::BoolAttribute("require_eab").Optional().Markdown(tpm->Prop("requireEAB")),
          })
          .Optional()
          .Markdown(tpm->description),
  };
  resp.schema = std::move(schema);
}

void Resource::Configure(const tf::Context& ctx, const tf::ConfigureRequest& req, tf::ConfigureResponse& resp) {
  (void)ctx;
  calls::ConfigureClient(req.provider_data, resp.diagnostics, &client_);
}

// A block of another device type would not be sent, so it would come back
// null and the apply could never match the configuration: refuse it here,
// before any request, with the error on the stray block. Terraform validates
// again while planning, when values unknown now may be known.
void Resource::ValidateConfig(const tf::Context& ctx, const tf::ValidateConfigRequest& req,
                              tf::ValidateConfigResponse& resp) {
  tf::String type;
  tf::Diagnostics read = req.config.GetAttribute(ctx, tf::Path::Root("device_type"), &type);
  if (read.HasError() || !type.IsKnown()) return;
  resp.diagnostics.Append(CheckDeviceType(type.ValueString(), [&](const char* block) {
    tf::Value value;
    return !req.config.GetAttributeValue(ctx, tf::Path::Root(block), &value).HasError() && !value.IsNull();
  }));
  const char* own = BlockFor(type.ValueString());
  if (own == nullptr) return;
  for (const char* block : kBlocks) {
    if (std::string_view(block) == own) continue;
    tf::Value value;
    // An unknown block is checked again once its value is known.
    if (req.config.GetAttributeValue(ctx, tf::Path::Root(block), &value).HasError() || !value.IsKnown()) continue;
    BlockWords words = WordsFor(block);
    resp.diagnostics.AddAttributeError(
        tf::Path::Root(block), words.summary,
        messages::Sprintf("%s is not allowed with device type %s", words.named, type.ValueString()));
  }
}

void Resource::Create(const tf::Context& ctx, const tf::CreateRequest& req, tf::CreateResponse& resp) {
  Put(ctx, req.plan, resp.state, resp.diagnostics);
}

// The platform's PUT replaces the collection: the same request as Create,
// with the same texts.
void Resource::Update(const tf::Context& ctx, const tf::UpdateRequest& req, tf::UpdateResponse& resp) {
  Put(ctx, req.plan, resp.state, resp.diagnostics);
}

void Resource::Put(const tf::Context& ctx, const tf::Plan& plan, tf::State& state, tf::Diagnostics& diags) {
  if (!calls::RequireClient(client_, diags)) return;
  Model planned;
  if (!calls::ReadModel(ctx, plan, ModelFields(), &planned, diags)) return;

  api::DeviceCollection body;
  tf::Diagnostics converted = toAPI(ctx, planned, &body);
  diags.Append(converted);
  if (converted.HasError()) return;

  const calls::Expect expect = {
      .status = 200,
      .client_error = {"Failed to create device collection %q: %v", messages::QuotedSlot(planned.Slug), calls::kError},
      .response_error = {"Request %q received status %d creating device collection %q: %s", calls::kRequestID,
                         calls::kStatus, messages::QuotedSlot(planned.Slug), calls::kAPIMessage},
      .decode_error = {"Failed to unmarshal collection %q: %v", planned.Slug.ValueString(), calls::kError},
      .members = {{"adminEmails", tf::Path::Root("admin_emails")}}};
  if (!HasSlug(body.Slug, expect.client_error, diags)) return;
  calls::TraceBody(ctx, body);

  api::DeviceCollection reply;
  auto outcome = calls::HandleReply(
      client_->PutDeviceCollection(ctx, body.Slug, api::PutDeviceCollectionParams{}, body), expect, &reply, diags);
  if (outcome != calls::Outcome::kOk) return;
  if (!IsTheCollection(reply, body.Slug, expect.decode_error, diags)) return;

  Model got;
  tf::Diagnostics read = fromAPI(ctx, reply, plan, &got);
  diags.Append(read);
  if (read.HasError()) return;
  calls::Trace(ctx, "create collection %q resource", planned.Slug.ValueString());

  // Everything from the reply but the administrators, which it never holds.
  got.AdminEmails = planned.AdminEmails;
  calls::WriteState(ctx, state, ModelFields(), got, diags);
}

void Resource::Read(const tf::Context& ctx, const tf::ReadRequest& req, tf::ReadResponse& resp) {
  if (!calls::RequireClient(client_, resp.diagnostics)) return;
  Model prior;
  if (!calls::ReadModel(ctx, req.state, ModelFields(), &prior, resp.diagnostics)) return;
  const std::string& slug = prior.Slug.ValueString();

  const calls::Expect expect = {
      .status = 200,
      .not_found = calls::NotFound::kGone,
      .client_error = {"Failed to read device-collection %s: %v", prior.Slug.Display(), calls::kError},
      .response_error = {"Request %q received status %d reading device-collection %s: %s", calls::kRequestID,
                         calls::kStatus, prior.Slug.Display(), calls::kAPIMessage},
      .decode_error = {"Failed to unmarshal device-collection %s: %v", prior.Slug.Display(), calls::kError}};
  if (!HasSlug(slug, expect.client_error, resp.diagnostics)) return;

  api::DeviceCollection reply;
  auto outcome = calls::HandleReply(client_->GetDeviceCollection(ctx, slug, api::GetDeviceCollectionParams{}), expect,
                                    &reply, resp.diagnostics);
  if (outcome == calls::Outcome::kNotFound) {
    resp.state.RemoveResource(ctx);
    return;
  }
  if (outcome != calls::Outcome::kOk) return;
  if (!IsTheCollection(reply, slug, expect.decode_error, resp.diagnostics)) return;

  Model got;
  tf::Diagnostics read = fromAPI(ctx, reply, req.state, &got);
  resp.diagnostics.Append(read);
  if (read.HasError()) return;
  calls::Trace(ctx, "read device-collection %q resource", reply.Slug);

  // The Azure and TPM blocks and the administrators stay as they were.
  got.AzureDevice = prior.AzureDevice;
  got.TPMDevice = prior.TPMDevice;
  got.AdminEmails = prior.AdminEmails;
  calls::WriteState(ctx, resp.state, ModelFields(), got, resp.diagnostics);
}

// The purge flag is never sent: a collection that still holds workloads or
// devices is refused by the platform (422) and stays in the state.
void Resource::Delete(const tf::Context& ctx, const tf::DeleteRequest& req, tf::DeleteResponse& resp) {
  if (!calls::RequireClient(client_, resp.diagnostics)) return;
  Model state;
  if (!calls::ReadModel(ctx, req.state, ModelFields(), &state, resp.diagnostics)) return;
  const std::string& slug = state.Slug.ValueString();

  const calls::Expect expect = {
      .status = 204,
      .client_error = {"Failed to delete device collection %q: %v", messages::QuotedSlot(state.Slug), calls::kError},
      .response_error = {"Request %q received status %d deleting device collection %q: %s", calls::kRequestID,
                         calls::kStatus, messages::QuotedSlot(state.Slug), calls::kAPIMessage}};
  if (!HasSlug(slug, expect.client_error, resp.diagnostics)) return;
  calls::CheckReply(client_->DeleteDeviceCollection(ctx, slug, api::DeleteDeviceCollectionParams{}), expect,
                    resp.diagnostics);
}

}  // namespace kestrelon::provider::device_collection
