/*
 * Computes the planned state of a resource from its prior state, proposed state and configuration.
 * The planned value passes through a fixed sequence: defaults, nulling of write-only values,
 * marking of computed values as unknown, attribute plan modifiers, then the resource's own
 * ModifyPlan. Paths that force replacement are gathered from the last two. The plan and those
 * paths enter the response only at the end, so an early return leaves both empty.
 */
#include "tf/fw/plan.h"
#include "tf/fw/registry.h"
#include "tf/schema.h"

namespace tf::fw {

PlanResourceChangeResponse Server::PlanResourceChange(const base::Context& ctx, const std::string& type_name,
                                                      const DynamicValue& prior_state,
                                                      const DynamicValue& proposed_new_state,
                                                      const DynamicValue& config, const std::string& prior_private) {
  return impl_->Run<PlanResourceChangeResponse>(
      "PlanResourceChange", "tf_resource_type", type_name, [&](PlanResourceChangeResponse& r) {
        auto& d = r.diagnostics;
        Impl::ResourceCall call;
        if (!impl_->NewResource(ctx, type_name, true, &call, d)) return;
        const Schema& schema = call.schema->schema;
        const Type& t = call.schema->type;
        Value prior, proposed, cfg;
        if (!DecodeValue(prior_state, t, "Prior State", &prior, d) ||
            !DecodeValue(proposed_new_state, t, "Proposed New State", &proposed, d) ||
            !DecodeValue(config, t, "Configuration", &cfg, d))
          return;
        // Private data passes through unchanged. It is set once decoding has succeeded, so later
        // errors still return it.
        r.planned_private = prior_private;
        Value planned = proposed;
        std::vector<Path> replace;
        // A null proposed state means destroy: there are no attributes to default, mark or modify.
        if (!planned.IsNull()) {
          planned = ApplyDefaults(schema, std::move(planned), cfg);
          // This must precede the comparison with prior. State results have their write-only
          // values nulled, so a value left here would look like a change on every plan.
          planned = NullWriteOnly(schema, std::move(planned));
          // Computed values become unknown only when something changed; a new
          // spelling of the same values changes nothing the platform holds.
          if (!SemanticallyEqual(schema.attributes, planned, prior)) {
            planned = MarkComputedNullsUnknown(schema, std::move(planned), cfg);
          }
          if (!ApplyPlanModifiers(schema, cfg, prior, &planned, &replace, &d)) return;
        }
        // This also runs for a destroy, where the plan it receives is null.
        if (auto* m = dynamic_cast<ResourceWithModifyPlan*>(call.resource.get())) {
          ModifyPlanRequest req{Config(&schema, cfg), State(&schema, prior), Plan(&schema, planned)};
          // The response starts as the current plan, so a ModifyPlan that changes nothing keeps
          // it.
          ModifyPlanResponse resp{Plan(&schema, planned), {}, {}};
          m->ModifyPlan(ctx, req, resp);
          d.Append(resp.diagnostics);
          if (resp.diagnostics.HasError()) return;
          planned = resp.plan.Raw();
          replace.insert(replace.end(), resp.requires_replace.begin(), resp.requires_replace.end());
        }
        // Attribute modifiers and ModifyPlan may name the same path, so sorting waits until both
        // have contributed.
        SortPaths(&replace);
        if (proposed.IsNull() && !planned.IsNull()) {
          d.AddError("Unexpected Planned Resource State on Destroy",
                     "The Terraform Provider unexpectedly returned resource state data when the resource was "
                     "planned for destruction. This is always an issue in the Terraform Provider and should be "
                     "reported to the provider developers.\n\nEnsure all resource plan modifiers do not attempt to "
                     "change resource plan data from being a null value if the request plan is a null value.");
          return;
        }
        // Whatever ModifyPlan did, a write-only value never reaches the plan.
        planned = NullWriteOnly(schema, std::move(planned));
        if (!EncodeResult(planned, t, "planned state", &r.planned_state, d)) return;
        r.requires_replace = std::move(replace);
      });
}

}  // namespace tf::fw
