/*
 * Manages the life of a collection through the API client that Configure stores in client_.
 * Create, Read and Update share one path: load a Model from the plan or state, send the request,
 * let HandleReply judge the reply and decode it, then pass the record through FromApi into the
 * state. Each step that fails returns at once, so the new state is written only after a complete,
 * converted reply. Delete first fetches the collection and goes on only when its instance count is
 * zero.
 */
#include "provider/collection/resource.h"

#include "apiclient/v20231101/client.h"
#include "provider/collection/model.h"
#include "provider/messages/format.h"

namespace kestrelon::provider::collection {

namespace {

// The state's slug in the texts that show it as a display form.
calls::Expect ReadExpect(const Model& state) {
  // Shared by Read and by the lookup in Delete. With kGone a missing collection comes back to them
  // as the outcome kNotFound, which each handles apart from a failure: Read drops the resource,
  // Delete has nothing left to do.
  return {.status = 200,
          .not_found = calls::NotFound::kGone,
          .client_error = {"Failed to read collection %s: %v", state.slug.Display(), calls::kError},
          .response_error = {"Request %q received status %d reading collection %s: %s", calls::kRequestID,
                             calls::kStatus, state.slug.Display(), calls::kAPIMessage},
          .decode_error = {"Failed to unmarshal collection %s: %v", state.slug.Display(), calls::kError},
          .identity = calls::Identity{"slug", state.slug.ValueString()}};
}

}  // namespace

std::unique_ptr<tf::Resource> NewResource() { return std::make_unique<Resource>(); }

void Resource::Metadata(const tf::Context& ctx, const tf::MetadataRequest& req, tf::MetadataResponse& resp) {
  (void)ctx, (void)req;
  resp.type_name = "kestrelon_collection";
}

void Resource::Schema(const tf::Context& ctx, const tf::SchemaRequest& req, tf::SchemaResponse& resp) {
  (void)ctx, (void)req;
  if (auto schema = Attributes().ResourceSchema(resp.diagnostics)) resp.schema = std::move(*schema);
}

void Resource::Configure(const tf::Context& ctx, const tf::ConfigureRequest& req, tf::ConfigureResponse& resp) {
  (void)ctx;
  calls::ConfigureClient(req.provider_data, resp.diagnostics, &client_);
}

void Resource::Create(const tf::Context& ctx, const tf::CreateRequest& req, tf::CreateResponse& resp) {
  if (!calls::RequireClient(client_, resp.diagnostics)) return;
  Model plan;
  if (!calls::ReadModel(ctx, req.plan, Attributes().Fields(), &plan, resp.diagnostics)) return;

  // Creation uses its own record type, which has no place for the counts and times that the
  // platform sets; those come from the reply.
  api::NewCollection body = ToApiNew(plan).value;
  calls::TraceBody(ctx, body);

  api::Collection reply;
  // Creation expects 201, where Read and Update expect 200. This is also the one call that passes
  // an import_id, the same slug that ImportState accepts.
  auto outcome = calls::HandleReply(
      client_->PostCollections(ctx, api::PostCollectionsParams{}, body),
      {.status = 201,
       .client_error = {"Failed to create collection %q: %v", messages::QuotedSlot(plan.slug), calls::kError},
       .response_error = {"Request %q received status %d creating collection %q: %s", calls::kRequestID, calls::kStatus,
                          messages::QuotedSlot(plan.slug), calls::kAPIMessage},
       .decode_error = {"Failed to unmarshal collection %q: %v", plan.slug.ValueString(), calls::kError},
       .identity = calls::Identity{"slug", plan.slug.ValueString()},
       .import_id = plan.slug.ValueString()},
      &reply, resp.diagnostics);
  if (outcome != calls::Outcome::kOk) return;

  // The plan is the prior here, so an optional text planned as null or as "" keeps that form when
  // the reply has none. Otherwise the state would differ from the plan, which Terraform rejects
  // after an apply.
  auto state = FromApi(reply, plan);
  resp.diagnostics.Append(state.diags);
  if (state.diags.HasError()) return;
  calls::Trace(ctx, "create collection %q resource", plan.slug.ValueString());
  calls::WriteState(ctx, resp.state, Attributes().Fields(), state.value, resp.diagnostics);
}

void Resource::Read(const tf::Context& ctx, const tf::ReadRequest& req, tf::ReadResponse& resp) {
  if (!calls::RequireClient(client_, resp.diagnostics)) return;
  Model prior;
  if (!calls::ReadModel(ctx, req.state, Attributes().Fields(), &prior, resp.diagnostics)) return;

  api::Collection reply;
  auto outcome = calls::HandleReply(client_->GetCollection(ctx, prior.slug.ValueString(), api::GetCollectionParams{}),
                                    ReadExpect(prior), &reply, resp.diagnostics);
  // Removing the resource from the state makes Terraform plan a new creation, instead of failing
  // on a collection deleted elsewhere. This test must come before the general one below, which
  // would return with the old state in place.
  if (outcome == calls::Outcome::kNotFound) {
    resp.state.RemoveResource(ctx);
    return;
  }
  if (outcome != calls::Outcome::kOk) return;

  // The prior state plays the plan's part here: a stored "" stays "" when the reply has no value,
  // so a refresh shows no false change.
  auto state = FromApi(reply, prior);
  resp.diagnostics.Append(state.diags);
  if (state.diags.HasError()) return;
  calls::Trace(ctx, "read collection %q resource", reply.slug);
  calls::WriteState(ctx, resp.state, Attributes().Fields(), state.value, resp.diagnostics);
}

void Resource::Update(const tf::Context& ctx, const tf::UpdateRequest& req, tf::UpdateResponse& resp) {
  if (!calls::RequireClient(client_, resp.diagnostics)) return;
  Model plan;
  if (!calls::ReadModel(ctx, req.plan, Attributes().Fields(), &plan, resp.diagnostics)) return;

  api::Collection reply;
  // The planned slug can address the existing collection because the table marks "slug"
  // kRequiresReplace: a changed slug leads to a replacement, not to this method. The body is the
  // whole record from ToApi, not just the changed attributes.
  auto outcome = calls::HandleReply(
      client_->PutCollection(ctx, plan.slug.ValueString(), api::PutCollectionParams{}, ToApi(plan).value),
      {.status = 200,
       .client_error = {"Failed to update collection %q: %v", messages::QuotedSlot(plan.slug), calls::kError},
       .response_error = {"Request %q received status %d updating collection %q: %s", calls::kRequestID, calls::kStatus,
                          messages::QuotedSlot(plan.slug), calls::kAPIMessage},
       .decode_error = {"Failed to unmarshal collection %q: %v", plan.slug.ValueString(), calls::kError},
       .identity = calls::Identity{"slug", plan.slug.ValueString()}},
      &reply, resp.diagnostics);
  if (outcome != calls::Outcome::kOk) return;

  // Converting the reply rather than saving the plan gives the computed attributes real values;
  // "updated_at", for one, is not carried over from the old state.
  auto state = FromApi(reply, plan);
  resp.diagnostics.Append(state.diags);
  if (state.diags.HasError()) return;
  calls::Trace(ctx, "update collection %q resource", plan.slug.ValueString());
  calls::WriteState(ctx, resp.state, Attributes().Fields(), state.value, resp.diagnostics);
}

// A collection that still holds instances is refused rather than deleted:
// the platform would take the instances with it.
void Resource::Delete(const tf::Context& ctx, const tf::DeleteRequest& req, tf::DeleteResponse& resp) {
  if (!calls::RequireClient(client_, resp.diagnostics)) return;
  Model state;
  if (!calls::ReadModel(ctx, req.state, Attributes().Fields(), &state, resp.diagnostics)) return;
  const std::string& slug = state.slug.ValueString();

  api::Collection current;
  // The count is fetched anew because the one in the state dates from the last read or write and
  // may be stale.
  auto looked_up = calls::HandleReply(client_->GetCollection(ctx, slug, api::GetCollectionParams{}), ReadExpect(state),
                                      &current, resp.diagnostics);
  if (looked_up == calls::Outcome::kNotFound) return;  // already gone
  if (looked_up != calls::Outcome::kOk) return;
  // With a count of 3, say, the error is added and no delete request is sent, so the resource
  // stays in the state. With 0, control goes on to the request below.
  if (current.instance_count != 0) {
    resp.diagnostics.AddError("Delete Not Allowed", "The collection cannot be deleted because it is not empty");
    return;
  }

  // A 204 reply has no body, so CheckReply is used, with neither a record to fill nor a decode
  // error text.
  calls::CheckReply(client_->DeleteCollection(ctx, slug, api::DeleteCollectionParams{}),
                    {.status = 204,
                     .client_error = {"Failed to delete collection %s: %v", state.slug.Display(), calls::kError},
                     .response_error = {"Request %q received status %d deleting collection %s: %s", calls::kRequestID,
                                        calls::kStatus, state.slug.Display(), calls::kAPIMessage}},
                    resp.diagnostics);
}

void Resource::ImportState(const tf::Context& ctx, const tf::ImportStateRequest& req, tf::ImportStateResponse& resp) {
  // The import ID is taken as the slug and nothing else is set. That is enough for the Read that
  // Terraform runs next, which needs only the slug for its request and fills in the other
  // attributes from the reply.
  tf::ImportStatePassthroughID(ctx, tf::Path::Root("slug"), req, resp);
}

}  // namespace kestrelon::provider::collection
