/*
 * Re-encodes a saved resource state under the current schema. The saved version is compared with
 * the schema's first: on a match the raw JSON is decoded with the current type, write-only values
 * are nulled and the result goes back as msgpack, while a mismatch ends in an error. Failures are
 * reported through the response's diagnostics and leave upgraded_state empty.
 */
#include "tf/codec/json.h"
#include "tf/fw/plan.h"
#include "tf/fw/registry.h"

namespace tf::fw {

UpgradeResourceStateResponse Server::UpgradeResourceState(const base::Context& ctx, const std::string& type_name,
                                                          int64_t version, const RawState& raw_state) {
  return impl_->Run<UpgradeResourceStateResponse>(
      "UpgradeResourceState", "tf_resource_type", type_name, [&](UpgradeResourceStateResponse& r) {
        auto& d = r.diagnostics;
        if (raw_state.json.empty() && raw_state.flatmap.empty()) return;  // nothing saved: nothing to say
        Impl::ResourceCall call;
        // Settled before NewResource because it decides whether the resource is configured. The
        // test is plain equality: against a schema at version 1, states saved at version 0 and at
        // version 2 both give false.
        bool same = false;
        {
          Diagnostics sd;
          auto s = impl_->ResourceSchema(ctx, type_name, nullptr, sd);
          if (!s) return d.Append(sd);
          same = s->schema.version == version;
        }
        // The pass-through for the current version does not configure the resource.
        if (!impl_->NewResource(ctx, type_name, !same, &call, d)) return;
        if (!same) {
          d.AddError("Unable to Upgrade Resource State",
                     "This resource was implemented without an UpgradeState() method, however Terraform was "
                     "expecting an implementation for version " +
                         std::to_string(version) +
                         " upgrade.\n\nThis is always an issue with the Terraform Provider and should be reported "
                         "to the provider developer.");
          return;
        }
        // Shared by both ways in which reading can fail, so that they carry the same advice and
        // differ only in the final detail.
        auto fail = [&](const std::string& err) {
          d.AddError("Unable to Read Previously Saved State for UpgradeResourceState",
                     "There was an error reading the saved resource state using the current resource schema.\n\nIf "
                     "this resource state was last refreshed with Terraform CLI 0.11 and earlier, it must be "
                     "refreshed or applied with an older provider version first. If you manually modified the "
                     "resource state, you will need to manually modify it to match the current resource schema. "
                     "Otherwise, please report this to the provider developer:\n\n" +
                         err);
        };
        // Input with both fields empty was answered at the top, so missing JSON here means that
        // only the flatmap is filled. When both are present, the JSON is used.
        if (raw_state.json.empty())
          return fail(
              "flatmap states cannot be unmarshaled, only states written by Terraform 0.12 and higher can "
              "be unmarshaled");
        auto v = codec::DecodeRawStateJSON(raw_state.json, call.schema->type);
        if (!v) return fail(v.error().message);
        // A state written before an attribute became write-only may still hold it.
        EncodeResult(NullWriteOnly(call.schema->schema, std::move(*v)), call.schema->type, "upgraded state",
                     &r.upgraded_state, d);
      });
}

}  // namespace tf::fw
