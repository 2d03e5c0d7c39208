#include "provider/workload/resource.h"

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "apiclient/v20231101/client.h"
#include "provider/workload/model.h"
#include "tf/fw/settle.h"

namespace kestrelon::provider::workload {

namespace {

// A request that names one workload needs both slugs; without one nothing is
// sent and the operation fails with its transport-error text.
bool RequireSlugs(const Model& m, const calls::Message& client_error, tf::Diagnostics& diags) {
  const char* missing = nullptr;
  if (m.device_collection_slug.ValueString().empty()) {
    missing = "the device collection slug is empty";
  } else if (m.slug.ValueString().empty()) {
    missing = "the workload slug is empty";
  }
  if (!missing) return true;
  calls::Message::SlotValues values;
  values.error = base::Error{missing};
  diags.AddError(std::string(calls::kClientErrorSummary), client_error.Render(values));
  return false;
}

// The order the state is written in, attribute by attribute.
const std::vector<std::string>& StateOrder() {
  static const std::vector<std::string> kOrder = {
      "certificate_info", "key_info", "hooks", "reload_info",      "display_name",
      "workload_type",    "slug",     "id",    "certificate_data", "device_collection_slug",
      "admin_emails"};
  return kOrder;
}

}  // namespace

struct Resource::PutTexts {
  const char* client_error;    // "Failed to create workload %q: %v"
  const char* response_error;  // "Request %q received status %d creating workload %q: %s"
  const char* trace;           // "create workload %q resource"
};

std::unique_ptr<tf::Resource> NewResource() { return std::make_unique<Resource>(); }

void Resource::Metadata(const tf::Context& ctx, const tf::MetadataRequest& req, tf::MetadataResponse& resp) {
  (void)ctx, (void)req;
  resp.type_name = "kestrelon_workload";
}

void BuildSchema(const DescribeFn& describe, tf::SchemaResponse& resp) {
  // Each component is looked up once, in this order, before the table reads
  // its texts from here.
  std::map<std::string, base::Result<descriptions::Description>, std::less<>> found;
  for (const char* component : {"workload", "endpointCertificateInfo", "x509Fields", "endpointHook", "endpointHooks",
                                "endpointKeyInfo", "endpointReloadInfo"})
    found.emplace(component, describe(component));
  const DescribeFn looked_up = [&](std::string_view component) {
    auto it = found.find(component);
    return it != found.end() ? it->second : describe(component);
  };
  auto schema = Attributes().ResourceSchema(looked_up, resp.diagnostics);
  if (schema) resp.schema = std::move(*schema);
}

void Resource::Schema(const tf::Context& ctx, const tf::SchemaRequest& req, tf::SchemaResponse& resp) {
  (void)ctx, (void)req;
  BuildSchema(descriptions::Describe, resp);
}

void Resource::Configure(const tf::Context& ctx, const tf::ConfigureRequest& req, tf::ConfigureResponse& resp) {
  (void)ctx;
  calls::ConfigureClient(req.provider_data, resp.diagnostics, &client_);
}

void Resource::ValidateConfig(const tf::Context& ctx, const tf::ValidateConfigRequest& req,
                              tf::ValidateConfigResponse& resp) {
  ValidateCommonName(ctx, req.config, resp.diagnostics);
  tf::String key_type;
  if (!req.config.GetAttribute(ctx, tf::Path::Root("key_info").AtName("type"), &key_type).HasError())
    resp.diagnostics.Append(calls::AtTopLevel(CheckKeyType(key_type)));
}

// Terraform proposes null for "reload_info" or "hooks" when the configuration
// leaves them out and the prior object holds values of its non-computed
// members (which is what the platform's defaults look like), and every
// computed value is then marked unknown. The plan would never settle: the
// next apply sends nothing, the platform fills in its defaults again, and so
// on. When undoing those marks gives the prior state back, nothing changed
// but the platform's own choices, and the plan is the prior state, as for
// any optional and computed attribute the configuration leaves out.
void Resource::ModifyPlan(const tf::Context& ctx, const tf::ModifyPlanRequest& req, tf::ModifyPlanResponse& resp) {
  (void)ctx;
  tf::fw::SettlePlan(req, resp);
}

void Resource::Put(const tf::Context& ctx, const tf::Plan& planned, const PutTexts& texts, tf::State& state,
                   tf::Diagnostics& diags) {
  if (!calls::RequireClient(client_, diags)) return;
  Model plan;
  if (!calls::ReadModel(ctx, planned, ModelFields(), &plan, diags)) return;
  // Checked again here, so that such a plan never reaches the platform.
  tf::Diagnostics conflict;
  ValidateCommonName(ctx, planned, conflict);
  if (plan.key_info) conflict.Append(CheckKeyType(plan.key_info->type));
  diags.Append(conflict);
  if (conflict.HasError()) return;

  auto converted = ToApi(plan);
  diags.Append(converted.diags);
  if (converted.diags.HasError()) return;
  const api::Workload& body = converted.value;
  const std::string& name = plan.display_name.ValueString();
  const calls::Expect expect = {
      .status = 200,
      .client_error = {texts.client_error, name, calls::kError},
      .response_error = {texts.response_error, calls::kRequestID, calls::kStatus, name, calls::kAPIMessage},
      .decode_error = {"Failed to unmarshal workload %q: %v", name, calls::kError},
      .identity = calls::Identity{.member = "slug", .want = plan.slug.ValueString()},
      .members = {{"adminEmails", tf::Path::Root("admin_emails")}}};
  if (!RequireSlugs(plan, expect.client_error, diags)) return;
  calls::TraceBody(ctx, body);

  api::Workload reply;
  auto outcome = calls::HandleReply(client_->PutWorkload(ctx, plan.device_collection_slug.ValueString(),
                                                         plan.slug.ValueString(), api::PutWorkloadParams{}, body),
                                    expect, &reply, diags);
  if (outcome != calls::Outcome::kOk) return;

  auto got = FromApi(reply, plan);
  diags.Append(got.diags);
  if (got.diags.HasError()) return;
  calls::Trace(ctx, texts.trace, name);
  tf::fw::WriteStateInOrder(ctx, ModelFields(), got.value, StateOrder(), "workload", state, diags);
}

void Resource::Create(const tf::Context& ctx, const tf::CreateRequest& req, tf::CreateResponse& resp) {
  static const PutTexts kTexts = {"Failed to create workload %q: %v",
                                  "Request %q received status %d creating workload %q: %s",
                                  "create workload %q resource"};
  Put(ctx, req.plan, kTexts, resp.state, resp.diagnostics);
}

void Resource::Update(const tf::Context& ctx, const tf::UpdateRequest& req, tf::UpdateResponse& resp) {
  static const PutTexts kTexts = {"Failed to update workload %q: %v",
                                  "Request %q received status %d updating workload %q: %s",
                                  "update workload %q resource"};
  Put(ctx, req.plan, kTexts, resp.state, resp.diagnostics);
}

void Resource::Read(const tf::Context& ctx, const tf::ReadRequest& req, tf::ReadResponse& resp) {
  if (!calls::RequireClient(client_, resp.diagnostics)) return;
  Model prior;
  if (!calls::ReadModel(ctx, req.state, ModelFields(), &prior, resp.diagnostics)) return;
  const std::string& slug = prior.slug.ValueString();
  const calls::Expect expect = {.status = 200,
                                .not_found = calls::NotFound::kGone,
                                .client_error = {"Failed to read workload %q: %v", slug, calls::kError},
                                .response_error = {"Request %q received status %d reading workload %q: %s",
                                                   calls::kRequestID, calls::kStatus, slug, calls::kAPIMessage},
                                .decode_error = {"Failed to unmarshal workload %q: %v", slug, calls::kError},
                                .identity = calls::Identity{.member = "slug", .want = slug}};
  if (!RequireSlugs(prior, expect.client_error, resp.diagnostics)) return;

  api::Workload reply;
  auto outcome = calls::HandleReply(client_->GetWorkload(ctx, prior.device_collection_slug.ValueString(), slug, {}),
                                    expect, &reply, resp.diagnostics);
  if (outcome == calls::Outcome::kNotFound) {
    resp.state.RemoveResource(ctx);
    return;
  }
  if (outcome != calls::Outcome::kOk) return;

  auto got = FromApi(reply, prior);
  resp.diagnostics.Append(got.diags);
  if (got.diags.HasError()) return;
  calls::Trace(ctx, "read workload %q resource", slug);
  tf::fw::WriteStateInOrder(ctx, ModelFields(), got.value, StateOrder(), "workload", resp.state, resp.diagnostics);
}

void Resource::Delete(const tf::Context& ctx, const tf::DeleteRequest& req, tf::DeleteResponse& resp) {
  if (!calls::RequireClient(client_, resp.diagnostics)) return;
  Model state;
  if (!calls::ReadModel(ctx, req.state, ModelFields(), &state, resp.diagnostics)) return;
  const std::string& slug = state.slug.ValueString();
  const calls::Expect expect = {.status = 204,
                                .also_ok = {200},
                                .client_error = {"Failed to delete workload %q: %v", slug, calls::kError},
                                .response_error = {"Request %q received status %d deleting workload %q: %s",
                                                   calls::kRequestID, calls::kStatus, slug, calls::kAPIMessage}};
  if (!RequireSlugs(state, expect.client_error, resp.diagnostics)) return;
  auto outcome = calls::CheckReply(client_->DeleteWorkload(ctx, state.device_collection_slug.ValueString(), slug, {}),
                                   expect, resp.diagnostics);
  if (outcome == calls::Outcome::kOk) resp.state.RemoveResource(ctx);
}

}  // namespace kestrelon::provider::workload
