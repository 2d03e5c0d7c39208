/*
 * Answers an import by letting the resource fill an initially null state for the given id, then
 * encoding that state together with a marker as private data. The work happens in the lambda
 * passed to Impl::Run, which writes into the response and returns early on errors, so a failed
 * import adds nothing to r.imported. ReadResource removes the marker again through
 * StripImportMarker.
 */
#include "tf/fw/plan.h"
#include "tf/fw/registry.h"

namespace tf::fw {

ImportResourceStateResponse Server::ImportResourceState(const base::Context& ctx, const std::string& type_name,
                                                        const std::string& id) {
  return impl_->Run<ImportResourceStateResponse>(
      "ImportResourceState", "tf_resource_type", type_name, [&](ImportResourceStateResponse& r) {
        auto& d = r.diagnostics;
        Impl::ResourceCall call;
        if (!impl_->NewResource(ctx, type_name, true, &call, d)) return;
        auto* importer = dynamic_cast<ResourceWithImportState*>(call.resource.get());
        if (!importer) {
          d.AddError("Resource Import Not Implemented",
                     "This resource does not support import. Please contact the provider developer for additional "
                     "information.");
          return;
        }
        const Type& t = call.schema->type;
        // The state starts as a null of the resource's type, so a provider that returns without
        // setting it can be recognised below.
        ImportStateResponse resp{State(&call.schema->schema, Value::Null(t)), {}};
        importer->ImportState(ctx, ImportStateRequest{id}, resp);
        d.Append(resp.diagnostics);
        if (d.HasError()) return;
        // Still null means ImportState set nothing and reported no error. With an empty id this
        // check is skipped and the null state is encoded.
        if (!id.empty() && resp.state.Raw().Equal(Value::Null(t))) {
          d.AddError("Missing Resource Import State",
                     "An unexpected error was encountered when importing the resource. This is always a problem "
                     "with the provider. Please give the following information to the provider developer:\n\n"
                     "Resource ImportState method returned no State in response. If import is intentionally not "
                     "supported, remove the Resource type ImportState method or return an error.");
          return;
        }
        ImportedResource imported{type_name, {}, kImportPrivate};
        if (!EncodeResult(NullWriteOnly(call.schema->schema, resp.state.Raw()), t, "imported state", &imported.state,
                          d))
          return;
        r.imported.push_back(std::move(imported));
      });
}

}  // namespace tf::fw
