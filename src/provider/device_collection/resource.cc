#include "provider/device_collection/resource.h"

#include <string>

#include "apiclient/v20231101/client.h"
#include "provider/device_collection/model.h"
#include "provider/messages/format.h"

namespace kestrelon::provider::device_collection {

namespace {

// A call whose path would name no collection is never sent.
bool HasSlug(const std::string& slug, const calls::Message& client_error, tf::Diagnostics& diags) {
  if (!slug.empty()) return true;
  calls::Message::SlotValues values;
  values.error = base::Error{"the device collection slug is empty"};
  diags.AddError(std::string(calls::kClientErrorSummary), client_error.Render(values));
  return false;
}

// The reply must be the collection asked for; the texts name it as the
// operations' other texts do.
calls::Identity TheCollection(const std::string& slug) {
  return {.member = "slug", .want = slug, .object = "device collection"};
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
  if (auto schema = Attributes().ResourceSchema(resp.diagnostics)) resp.schema = std::move(*schema);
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
  if (!calls::ReadModel(ctx, plan, Attributes().Fields(), &planned, diags)) return;

  auto converted = ToApi(planned);
  diags.Append(converted.diags);
  if (converted.diags.HasError()) return;
  const api::DeviceCollection& body = converted.value;

  const calls::Expect expect = {
      .status = 200,
      .client_error = {"Failed to create device collection %q: %v", messages::QuotedSlot(planned.slug), calls::kError},
      .response_error = {"Request %q received status %d creating device collection %q: %s", calls::kRequestID,
                         calls::kStatus, messages::QuotedSlot(planned.slug), calls::kAPIMessage},
      .decode_error = {"Failed to unmarshal collection %q: %v", planned.slug.ValueString(), calls::kError},
      .identity = TheCollection(body.Slug),
      .members = {{"adminEmails", tf::Path::Root("admin_emails")}}};
  if (!HasSlug(body.Slug, expect.client_error, diags)) return;
  calls::TraceBody(ctx, body);

  api::DeviceCollection reply;
  auto outcome = calls::HandleReply(
      client_->PutDeviceCollection(ctx, body.Slug, api::PutDeviceCollectionParams{}, body), expect, &reply, diags);
  if (outcome != calls::Outcome::kOk) return;

  auto got = FromApi(reply, planned);
  diags.Append(got.diags);
  if (got.diags.HasError()) return;
  calls::Trace(ctx, "create collection %q resource", planned.slug.ValueString());
  calls::WriteState(ctx, state, Attributes().Fields(), got.value, diags);
}

void Resource::Read(const tf::Context& ctx, const tf::ReadRequest& req, tf::ReadResponse& resp) {
  if (!calls::RequireClient(client_, resp.diagnostics)) return;
  Model prior;
  if (!calls::ReadModel(ctx, req.state, Attributes().Fields(), &prior, resp.diagnostics)) return;
  const std::string& slug = prior.slug.ValueString();

  const calls::Expect expect = {
      .status = 200,
      .not_found = calls::NotFound::kGone,
      .client_error = {"Failed to read device-collection %s: %v", prior.slug.Display(), calls::kError},
      .response_error = {"Request %q received status %d reading device-collection %s: %s", calls::kRequestID,
                         calls::kStatus, prior.slug.Display(), calls::kAPIMessage},
      .decode_error = {"Failed to unmarshal device-collection %s: %v", prior.slug.Display(), calls::kError},
      .identity = TheCollection(slug)};
  if (!HasSlug(slug, expect.client_error, resp.diagnostics)) return;

  api::DeviceCollection reply;
  auto outcome = calls::HandleReply(client_->GetDeviceCollection(ctx, slug, api::GetDeviceCollectionParams{}), expect,
                                    &reply, resp.diagnostics);
  if (outcome == calls::Outcome::kNotFound) {
    resp.state.RemoveResource(ctx);
    return;
  }
  if (outcome != calls::Outcome::kOk) return;

  auto got = FromApi(reply, prior);
  resp.diagnostics.Append(got.diags);
  if (got.diags.HasError()) return;
  calls::Trace(ctx, "read device-collection %q resource", reply.Slug);

  // The Azure and TPM blocks stay as they were.
  got.value.azure_vm = prior.azure_vm;
  got.value.tpm = prior.tpm;
  calls::WriteState(ctx, resp.state, Attributes().Fields(), got.value, resp.diagnostics);
}

// The purge flag is never sent: a collection that still holds workloads or
// devices is refused by the platform (422) and stays in the state.
void Resource::Delete(const tf::Context& ctx, const tf::DeleteRequest& req, tf::DeleteResponse& resp) {
  if (!calls::RequireClient(client_, resp.diagnostics)) return;
  Model state;
  if (!calls::ReadModel(ctx, req.state, Attributes().Fields(), &state, resp.diagnostics)) return;
  const std::string& slug = state.slug.ValueString();

  const calls::Expect expect = {
      .status = 204,
      .client_error = {"Failed to delete device collection %q: %v", messages::QuotedSlot(state.slug), calls::kError},
      .response_error = {"Request %q received status %d deleting device collection %q: %s", calls::kRequestID,
                         calls::kStatus, messages::QuotedSlot(state.slug), calls::kAPIMessage}};
  if (!HasSlug(slug, expect.client_error, resp.diagnostics)) return;
  calls::CheckReply(client_->DeleteDeviceCollection(ctx, slug, api::DeleteDeviceCollectionParams{}), expect,
                    resp.diagnostics);
}

}  // namespace kestrelon::provider::device_collection
