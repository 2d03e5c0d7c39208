/*
 * Undoes the unknown marks on computed attributes and, if the result equals the prior state, makes
 * that state the plan. The settled copy serves only for this comparison: with any other difference
 * the response keeps its plan, unknowns included.
 */
#include "tf/fw/settle.h"

#include <map>

namespace tf::fw {

Value WithoutComputedMarks(const std::vector<Attribute>& attributes, const Value& plan, const Value& prior,
                           const Value& config) {
  if (!plan.IsKnown() || plan.type().kind() != TypeKind::kObject || !prior.IsKnown()) return plan;
  std::map<std::string, Value> out = plan.Attributes();
  for (const Attribute& a : attributes) {
    auto it = out.find(a.name);
    const Value* before = prior.Attribute(a.name);
    if (it == out.end() || !before) continue;
    const Value* configured = config.IsKnown() ? config.Attribute(a.name) : nullptr;
    // Left out also covers a null or unknown enclosing configuration object; an attribute whose
    // own configured value is unknown is not left out, so its mark stays.
    const bool left_out = !configured || configured->IsNull();
    if (it->second.IsUnknown() && a.computed && left_out) {
      it->second = *before;
    } else if (a.kind == Attribute::Kind::kSingleNested && it->second.IsKnown()) {
      it->second = WithoutComputedMarks(a.attributes, it->second, *before,
                                        configured ? *configured : Value::Null(it->second.type()));
    }
  }
  return Value::Object(plan.type(), std::move(out));
}

void SettlePlan(const ModifyPlanRequest& req, ModifyPlanResponse& resp) {
  const Value& planned = resp.plan.Raw();
  const Value& prior = req.state.Raw();
  // On create the prior state is null and on destroy the plan is, so neither can settle.
  if (!planned.IsKnown() || !prior.IsKnown() || !resp.plan.schema()) return;
  Value settled = WithoutComputedMarks(resp.plan.schema()->attributes, planned, prior, req.config.Raw());
  if (settled.Equal(prior)) resp.plan.SetRaw(prior);
}

}  // namespace tf::fw
