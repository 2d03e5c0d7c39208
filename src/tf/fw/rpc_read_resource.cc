/*
 * Refreshes a resource by passing its current state to the provider's Read and encoding what comes
 * back. Errors from Read are reported alongside a state, not instead of one.
 */
#include "tf/fw/plan.h"
#include "tf/fw/registry.h"

namespace tf::fw {

ReadResourceResponse Server::ReadResource(const base::Context& ctx, const std::string& type_name,
                                          const DynamicValue& current_state, const std::string& private_data) {
  return impl_->Run<ReadResourceResponse>("ReadResource", "tf_resource_type", type_name, [&](ReadResourceResponse& r) {
    auto& d = r.diagnostics;
    // This has to come before DecodeValue, which would accept the empty input and turn it into a
    // null state.
    if (current_state.empty()) {
      d.AddError("Unexpected Read Request",
                 "An unexpected error was encountered when reading the resource. The current state was "
                 "missing.\n\nThis is always a problem with Terraform or terraform-plugin-framework. Please "
                 "report this to the provider developer.");
      return;
    }
    Impl::ResourceCall call;
    if (!impl_->NewResource(ctx, type_name, true, &call, d)) return;
    const Schema* schema = &call.schema->schema;
    Value cur;
    if (!DecodeValue(current_state, call.schema->type, "Current State", &cur, d)) return;
    ReadRequest req{State(schema, cur)};
    // Starting from the current state means a Read that fails before setting anything returns the
    // old state.
    ReadResponse resp{State(schema, cur), {}};
    call.resource->Read(ctx, req, resp);
    d.Append(resp.diagnostics);
    // The marker has served its purpose after one read; other private data is kept.
    r.private_data = StripImportMarker(private_data);
    // The platform's spelling of a value the state already holds in another
    // spelling does not replace it: no drift is reported for it.
    Value now = NullWriteOnly(*schema, resp.state.Raw());
    if (!resp.diagnostics.HasError()) now = KeepSpellings(schema->attributes, std::move(now), cur);
    EncodeResult(now, call.schema->type, "new state", &r.new_state, d);
  });
}

}  // namespace tf::fw
