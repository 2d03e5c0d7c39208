/*
 * Carries out one planned change to a resource and returns the state to record. The three incoming
 * values are decoded against the cached schema type, and which of them are null selects create,
 * delete or update. Each branch leaves its outcome in one local value, which then goes through the
 * same final steps: write-only attributes are nulled, leftover unknowns are removed and the state
 * is encoded. Those steps run after a provider error too, so a partly finished change is still
 * recorded.
 */
#include "tf/fw/plan.h"
#include "tf/fw/registry.h"

namespace tf::fw {

ApplyResourceChangeResponse Server::ApplyResourceChange(const base::Context& ctx, const std::string& type_name,
                                                        const DynamicValue& prior_state,
                                                        const DynamicValue& planned_state, const DynamicValue& config,
                                                        const std::string& planned_private) {
  return impl_->Run<ApplyResourceChangeResponse>(
      "ApplyResourceChange", "tf_resource_type", type_name, [&](ApplyResourceChangeResponse& r) {
        auto& d = r.diagnostics;
        Impl::ResourceCall call;
        if (!impl_->NewResource(ctx, type_name, true, &call, d)) return;
        // Points into the entry that `call` keeps alive, so `call` must outlive every Config, Plan
        // and State built below.
        const Schema* schema = &call.schema->schema;
        const Type& t = call.schema->type;
        Value prior, planned, cfg;
        // Evaluation stops at the first value that does not decode, and the RPC returns before the
        // resource has been touched.
        if (!DecodeValue(prior_state, t, "Prior State", &prior, d) ||
            !DecodeValue(planned_state, t, "Planned State", &planned, d) ||
            !DecodeValue(config, t, "Configuration", &cfg, d))
          return;
        Value result;
        // A null prior state means nothing exists yet, so this is a create. It is tested before
        // the null plan that means delete.
        if (prior.IsNull()) {
          CreateRequest req{Config(schema, cfg), Plan(schema, planned)};
          // The state starts as null, so a Create that reports no error but never sets a state can
          // be recognised below.
          CreateResponse resp{State(schema, Value::Null(t)), {}};
          call.resource->Create(ctx, req, resp);
          d.Append(resp.diagnostics);
          result = resp.state.Raw();
          // Skipped on error: whatever state Create had set by then is kept as it is, so an object
          // that was partly created remains tracked.
          if (!d.HasError()) result = KeepSpellings(schema->attributes, std::move(result), planned);
          if (!d.HasError() && result.Equal(Value::Null(t))) {
            std::string detail =
                "The Terraform Provider unexpectedly returned no resource state after having no errors in the "
                "resource creation. This is always an issue in the Terraform Provider and should be reported to "
                "the provider developers.\n\nThe resource may have been successfully created, but Terraform is not "
                "tracking it. Applying the configuration again with no other action may result in duplicate "
                "resource errors.";
            if (dynamic_cast<ResourceWithImportState*>(call.resource.get()))
              detail +=
                  " Import the resource if the resource was actually created and Terraform should be "
                  "tracking it.";
            d.AddError("Missing Resource State After Create", detail);
          }
        } else if (planned.IsNull()) {
          DeleteRequest req{State(schema, prior)};
          // Starts from the prior state, so a failed Delete that changes nothing leaves the
          // resource recorded as it was.
          DeleteResponse resp{State(schema, prior), {}};
          call.resource->Delete(ctx, req, resp);
          d.Append(resp.diagnostics);
          if (!resp.diagnostics.HasError()) {
            result = Value::Null(t);  // a successful delete clears state and private
          } else {
            result = resp.state.Raw();
            r.private_data = planned_private;
          }
        } else if (!planned.ContainsUnknown() && SemanticallyEqual(schema->attributes, planned, prior)) {
          // Only spellings changed: the state takes the configuration's, and
          // the platform, which holds the same values, is not called.
          r.private_data = planned_private;
          result = planned;
        } else {
          // Assigned before Update runs, so the planned private data is returned whether or not
          // the update succeeds.
          r.private_data = planned_private;
          UpdateRequest req{Config(schema, cfg), Plan(schema, planned), State(schema, prior)};
          UpdateResponse resp{State(schema, prior), {}};
          call.resource->Update(ctx, req, resp);
          d.Append(resp.diagnostics);
          // The response was preloaded with the prior state, so its value alone cannot show
          // whether Update stored anything; WasSet tells the two apart.
          if (resp.state.WasSet()) {
            result = resp.state.Raw();
            if (!resp.diagnostics.HasError()) result = KeepSpellings(schema->attributes, std::move(result), planned);
          } else if (resp.diagnostics.HasError()) {
            result = prior;  // a failed update records nothing the platform did not accept
          } else if (planned.ContainsUnknown()) {
            // Update set no state and the plan still has unknowns, so the plan cannot serve as the
            // new state and the prior one is kept.
            CheckKnown(planned, "update", d);
            result = prior;
          } else {
            // An Update that reports no error and sets no state is taken to have applied the fully
            // known plan exactly.
            result = planned;
          }
          if (!d.HasError() && result.IsNull())
            d.AddError("Missing Resource State After Update",
                       "The Terraform Provider unexpectedly returned no resource state after having no errors in "
                       "the resource update. This is always an issue in the Terraform Provider and should be "
                       "reported to the provider developers.");
        }
        // Comes before the check for unknowns, so an unknown left in a write-only attribute is
        // already null and does not count as an error.
        result = NullWriteOnly(*schema, std::move(result));
        // The state to be stored must be fully known. Nulling the unknowns keeps the known
        // attributes, where dropping the whole result would lose them.
        if (!CheckKnown(result, "apply", d)) result = UnknownsToNull(result);
        EncodeResult(result, t, "new state", &r.new_state, d);
      });
}

}  // namespace tf::fw
