// Framework features a resource may use from its own operations: settling a
// plan that only the provider's own computed values would change, and
// writing a model into the state in a fixed order.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "tf/data.h"
#include "tf/diagnostics.h"
#include "tf/model.h"
#include "tf/resource.h"
#include "tf/schema.h"
#include "tf/value.h"

namespace tf::fw {

// `plan` with each unknown value put back to the prior one where the
// attribute is computed and the configuration leaves it null: the plan as it
// would be had nothing changed. Nested objects are settled member by member.
Value WithoutComputedMarks(const std::vector<Attribute>& attributes, const Value& plan, const Value& prior,
                           const Value& config);

// For ModifyPlan. Terraform proposes null for an optional nested object the
// configuration leaves out even when the prior object holds values of its
// non-computed members (the platform's defaults, say), and every computed
// value is then marked unknown, so the plan would never settle. When undoing
// those marks gives the prior state back, nothing changed but the
// provider's own choices, and the plan becomes the prior state.
void SettlePlan(const ModifyPlanRequest& req, ModifyPlanResponse& resp);

// Writes `model` attribute by attribute in `order` (every attribute of the
// schema, each in `fields`), into a copy first: the state changes only when
// every write succeeded. A name the schema or the table lacks is the error
// "State Write Error", "The <what> schema has no attribute <name>.".
template <class M>
void WriteStateInOrder(const Context& ctx, const FieldTable<M>& fields, const M& model,
                       const std::vector<std::string>& order, std::string_view what, State& state, Diagnostics& diags) {
  State next = state;
  for (const std::string& name : order) {
    const Attribute* attribute = state.schema() ? state.schema()->Find(name) : nullptr;
    const FieldDesc<M>* field = nullptr;
    for (const auto& f : fields) {
      if (f.name == name) field = &f;
    }
    if (!attribute || !field) {
      diags.AddError("State Write Error", "The " + std::string(what) + " schema has no attribute " + name + ".");
      return;
    }
    Diagnostics written = next.SetAttribute(ctx, Path::Root(name), field->write(model, attribute->ValueType()));
    diags.Append(written);
    if (written.HasError()) return;
  }
  state = std::move(next);
}

}  // namespace tf::fw
