/*
 * Works out a plan from the configuration and prior state, and checks the configuration against
 * the schema. The schema-led passes recurse through single nested attributes: those that change a
 * value take its attribute map apart, replace children by name and rebuild the object with the
 * same type, while the checks only add diagnostics under the attribute's path. Whether a value is
 * null, unknown or known decides nearly every step. MarkComputedNullsUnknown has to run before
 * ApplyPlanModifiers, since kUseStateForUnknown fills in only values that are already unknown. The
 * remaining helpers work on values, types and paths without a schema.
 */
#include "tf/fw/plan.h"

#include <algorithm>

namespace tf::fw {

namespace {

// A child of an object value, by reference where it exists: below a null
// (or missing) parent it is null; below an unknown one it is unknown when
// `unknown_below_unknown` is set, else null.
class ChildOf {
 public:
  // Keeps a pointer into `parent`, which must therefore outlive this object and not be changed
  // meanwhile.
  ChildOf(const Value& parent, const std::string& name, const Type& t, bool unknown_below_unknown) {
    if (parent.IsUnknown() && unknown_below_unknown) {
      tmp_ = Value::Unknown(t);
      return;
    }
    p_ = parent.Attribute(name);
    if (!p_) tmp_ = Value::Null(t);
  }
  ChildOf(const ChildOf&) = delete;
  ChildOf& operator=(const ChildOf&) = delete;
  const Value& get() const { return p_ ? *p_ : tmp_; }

 private:
  // When set, this is the child; when null, tmp_ holds the substitute.
  const Value* p_ = nullptr;
  Value tmp_;
};

// The type of attribute `a` inside object type `obj` (shared, so that
// comparisons stay cheap), or a freshly built one when absent.
Type AttrType(const Type& obj, const Attribute& a) {
  const Type* t = obj.Attribute(a.name);
  return t ? *t : a.ValueType();
}

// Config values for defaults: any non-known parent reads as null. For
// marking, an unknown config parent means "set", so its children are unknown.
Value DefaultsIn(const std::vector<Attribute>& attrs, Value plan, const Value& config) {
  // A null or unknown object comes back as it is, so a default on a child never brings an omitted
  // object into being.
  if (!plan.IsKnown() || plan.type().kind() != TypeKind::kObject) return plan;
  Type type = plan.type();
  // Taking the attributes moves out of `plan`, so its type has to be copied beforehand for the
  // rebuild at the end.
  std::map<std::string, Value> out = std::move(plan).TakeAttributes();
  for (const auto& a : attrs) {
    auto it = out.find(a.name);
    if (it == out.end()) continue;
    Type t = AttrType(type, a);
    ChildOf cfg(config, a.name, t, false);
    if (a.kind == Attribute::Kind::kSingleNested)
      it->second = DefaultsIn(a.attributes, std::move(it->second), cfg.get());
    // The configuration decides, not the plan: a null config takes the default even over another
    // planned value, while a configured false stays false.
    if (a.default_bool && cfg.get().IsNull()) it->second = Value::Bool(*a.default_bool);
  }
  return Value::Object(std::move(type), std::move(out));
}

Value MarkIn(const std::vector<Attribute>& attrs, Value plan, const Value& config) {
  if (!plan.IsKnown() || plan.type().kind() != TypeKind::kObject) return plan;
  Type type = plan.type();
  std::map<std::string, Value> out = std::move(plan).TakeAttributes();
  for (const auto& a : attrs) {
    auto it = out.find(a.name);
    if (it == out.end()) continue;
    Type t = AttrType(type, a);
    ChildOf cfg(config, a.name, t, true);
    if (a.kind == Attribute::Kind::kSingleNested) it->second = MarkIn(a.attributes, std::move(it->second), cfg.get());
    // An attribute left out of the configuration may be filled in by the provider, so its value is
    // not known yet. This comes after the recursion, so a computed nested object that is not
    // configured becomes unknown as a whole. Attributes with a default are skipped, as their value
    // is already settled.
    if (a.computed && !a.default_bool && cfg.get().IsNull()) it->second = Value::Unknown(t);
  }
  return Value::Object(std::move(type), std::move(out));
}

// The two flags describe the whole resource, not the attribute at hand, and stay the same at every
// depth.
struct ModifierRun {
  bool prior_null;
  bool plan_null;
  std::vector<Path>* requires_replace;
  Diagnostics* diags;
};

// One attribute: its own modifiers, then (for a known nested object) its
// children, with values taken from the parent objects.
bool ModifyAttribute(const Attribute& a, const Path& p, const Value& cfg, const Value& state, Value plan,
                     const ModifierRun& run, Value* out) {
  Value cur = std::move(plan);
  // Order matters, as each modifier sees the result of the one before. With kUseStateForUnknown
  // first, kRequiresReplace compares the value restored from state and finds no change; the other
  // way round it compares the value while still unknown.
  for (PlanModifier m : a.plan_modifiers) {
    switch (m) {
      case PlanModifier::kUseStateForUnknown:
        // Not on create; only for an unknown plan value whose config is not
        // unknown, and only when there is a prior value: a null one leaves the
        // plan unknown, so a value the platform fills in on apply is consistent.
        if (run.prior_null || !cur.IsUnknown() || cfg.IsUnknown() || state.IsNull()) break;
        cur = state;
        break;
      case PlanModifier::kRequiresReplace:
        // A new spelling of the same value is no reason to replace.
        if (run.prior_null || run.plan_null || SemanticallyEqual(a, cur, state)) break;
        run.requires_replace->push_back(p);
        break;
    }
  }
  // Tests cur rather than the incoming plan, so an object just taken over from the state is also
  // walked.
  if (a.kind == Attribute::Kind::kSingleNested && cur.IsKnown()) {
    Type type = cur.type();
    std::map<std::string, Value> children = std::move(cur).TakeAttributes();
    for (const auto& c : a.attributes) {
      auto it = children.find(c.name);
      if (it == children.end()) continue;
      Type ct = AttrType(type, c);
      // Below an unknown config the children count as unknown too, which keeps kUseStateForUnknown
      // from putting old state where a configured value is still to come.
      ChildOf ccfg(cfg, c.name, ct, true), cstate(state, c.name, ct, true);
      Value next;
      if (!ModifyAttribute(c, p.AtName(c.name), ccfg.get(), cstate.get(), std::move(it->second), run, &next))
        return false;
      it->second = std::move(next);
    }
    cur = Value::Object(std::move(type), std::move(children));
  }
  *out = std::move(cur);
  return true;
}

// Walks the schema's attributes rather than the object's, so an attribute missing from the object
// is treated as null and can still be reported as required.
void ValidateIn(const std::vector<Attribute>& attrs, const Value& obj, const Path& parent, Diagnostics* d) {
  for (const auto& a : attrs) {
    Path p = parent.AtName(a.name);
    const Value* found = obj.Attribute(a.name);
    Value v = found ? *found : Value::Null(AttrType(obj.type(), a));
    if (!a.required && !a.optional && !a.computed) {
      d->AddAttributeError(p, "Invalid Attribute Definition",
                           "Attribute missing Required, Optional, or Computed definition. This is always a problem "
                           "with the provider and should be reported to the provider developer.");
      // Without any of the three modes the other checks have nothing to go by, and nested
      // attributes are skipped as well.
      continue;
    }
    // An unknown value is not null, so setting a read-only attribute from a not yet known
    // expression is an error too.
    if (a.computed && !a.optional && !a.required && !v.IsNull()) {
      d->AddAttributeError(p, "Invalid Configuration for Read-Only Attribute",
                           "Cannot set value for this attribute as the provider has marked it as read-only. Remove "
                           "the configuration line setting the value.\n\nRefer to the provider documentation or "
                           "contact the provider developers for additional information about configurable and "
                           "read-only attributes that are supported.");
    }
    // An unknown value passes, since the attribute is set and only its result is pending.
    if (a.required && v.IsNull()) {
      d->AddAttributeError(p, "Missing Configuration for Required Attribute",
                           "Must set a configuration value for the " + p.String() +
                               " attribute as the provider has marked it as required.\n\nRefer to the provider "
                               "documentation or contact the provider developers for additional information about "
                               "configurable attributes that are required.");
    }
    if (!a.deprecation_message.empty() && v.IsKnown())
      d->AddAttributeWarning(p, "Attribute Deprecated", a.deprecation_message);
    // A null nested object is not entered, so leaving out an optional object does not report its
    // required children.
    if (a.kind == Attribute::Kind::kSingleNested && v.IsKnown()) ValidateIn(a.attributes, v, p, d);
  }
}

// Looks at the schema alone. Callers use it to avoid taking apart and rebuilding objects that have
// nothing write-only at any nested level.
bool HasWriteOnly(const std::vector<Attribute>& attrs) {
  for (const auto& a : attrs)
    if (a.write_only || (a.kind == Attribute::Kind::kSingleNested && HasWriteOnly(a.attributes))) return true;
  return false;
}

Value NullWriteOnlyIn(const std::vector<Attribute>& attrs, Value v) {
  if (!v.IsKnown() || v.type().kind() != TypeKind::kObject) return v;
  Type type = v.type();
  std::map<std::string, Value> out = std::move(v).TakeAttributes();
  for (const auto& a : attrs) {
    auto it = out.find(a.name);
    if (it == out.end()) continue;
    // A write-only nested object is nulled whole, children included. The null keeps the entry's
    // own type, so the rebuilt object still fits its type.
    if (a.write_only)
      it->second = Value::Null(it->second.type());
    else if (a.kind == Attribute::Kind::kSingleNested && HasWriteOnly(a.attributes))
      it->second = NullWriteOnlyIn(a.attributes, std::move(it->second));
  }
  return Value::Object(std::move(type), std::move(out));
}

void WriteOnlyConfigIn(const std::vector<Attribute>& attrs, const Value& obj, const Path& parent, Diagnostics* d) {
  for (const auto& a : attrs) {
    const Value* v = obj.Attribute(a.name);
    // Null means unset and is fine. An unknown value goes on to the check below, because the
    // configuration does set the attribute.
    if (!v || v->IsNull()) continue;
    Path p = parent.AtName(a.name);
    if (a.write_only) {
      d->AddAttributeError(p, "Write-only Attribute Not Allowed",
                           "The attribute " + p.String() +
                               " is write-only, and this Terraform does not accept write-only attributes. They need "
                               "Terraform 1.11 or later: upgrade Terraform, or leave " +
                               p.String() + " unset.");
      // One error on a write-only object is enough; its children are not reported again.
      continue;
    }
    if (a.kind == Attribute::Kind::kSingleNested && v->IsKnown()) WriteOnlyConfigIn(a.attributes, *v, p, d);
  }
}

void CollectUnknown(const Value& v, const Path& p, std::vector<Path>* out) {
  // An unknown container gives one path, its own, because there are no children to look into yet.
  if (v.IsUnknown()) {
    out->push_back(p);
    return;
  }
  if (!v.IsKnown()) return;
  switch (v.type().kind()) {
    case TypeKind::kObject:
      for (const auto& [k, e] : v.Attributes()) CollectUnknown(e, p.AtName(k), out);
      break;
    case TypeKind::kMap:
      for (const auto& [k, e] : v.MapElements()) CollectUnknown(e, p.AtMapKey(k), out);
      break;
    case TypeKind::kList:
      for (size_t i = 0; i < v.Elements().size(); i++)
        CollectUnknown(v.Elements()[i], p.AtListIndex(static_cast<int64_t>(i)), out);
      break;
    case TypeKind::kSet:
      // Elements of a set have neither index nor key, so their display text identifies them in the
      // path.
      for (const auto& e : v.Elements()) CollectUnknown(e, p.AtSetValue(e.Display()), out);
      break;
    default:
      break;
  }
}

}  // namespace

Value ApplyDefaults(const Schema& schema, Value plan, const Value& config) {
  return DefaultsIn(schema.attributes, std::move(plan), config);
}

Value MarkComputedNullsUnknown(const Schema& schema, Value plan, const Value& config) {
  return MarkIn(schema.attributes, std::move(plan), config);
}

bool ApplyPlanModifiers(const Schema& schema, const Value& config, const Value& prior, Value* plan,
                        std::vector<Path>* requires_replace, Diagnostics* diags) {
  // A null or unknown plan has no attributes to modify; that counts as success and adds no paths.
  if (!plan->IsKnown()) return true;
  ModifierRun run{prior.IsNull(), plan->IsNull(), requires_replace, diags};
  // Every attribute sees the plan as it was when this step started; only its
  // own value chains through its modifiers.
  Type type = plan->type();
  std::map<std::string, Value> out = plan->Attributes();  // a copy: on failure *plan stays as it was
  for (const auto& a : schema.attributes) {
    auto it = out.find(a.name);
    if (it == out.end()) continue;
    Type t = AttrType(type, a);
    // Config and prior are looked up by attribute name next to the plan, so all three describe the
    // same attribute when its modifiers run.
    ChildOf cfg(config, a.name, t, true), state(prior, a.name, t, true);
    Value next;
    if (!ModifyAttribute(a, Path::Root(a.name), cfg.get(), state.get(), std::move(it->second), run, &next))
      return false;
    it->second = std::move(next);
  }
  *plan = Value::Object(std::move(type), std::move(out));
  return true;
}

void ValidateConfigAgainstSchema(const Schema& schema, const Value& config, Diagnostics* diags) {
  // Comes before the known check, so a deprecated schema warns even when the configuration is null
  // or unknown.
  if (!schema.deprecation_message.empty()) diags->AddWarning("Deprecated", schema.deprecation_message);
  if (!config.IsKnown()) return;
  ValidateIn(schema.attributes, config, Path(), diags);
}

Value NullWriteOnly(const Schema& schema, Value v) {
  if (!HasWriteOnly(schema.attributes)) return v;
  return NullWriteOnlyIn(schema.attributes, std::move(v));
}

void ValidateWriteOnlyConfig(const Schema& schema, const Value& config, bool write_only_allowed, Diagnostics* diags) {
  // The check concerns only a Terraform that does not accept write-only attributes; in the other
  // cases the configuration need not be walked.
  if (write_only_allowed || !config.IsKnown() || !HasWriteOnly(schema.attributes)) return;
  WriteOnlyConfigIn(schema.attributes, config, Path(), diags);
}

std::vector<Path> UnknownPaths(const Value& v) {
  std::vector<Path> out;
  CollectUnknown(v, Path(), &out);
  return out;
}

Value UnknownsToNull(const Value& v) {
  if (v.IsUnknown()) return Value::Null(v.type());
  // Nulls and values without any unknown inside are returned as they are, which spares rebuilding
  // whole trees.
  if (!v.IsKnown() || !v.ContainsUnknown()) return v;
  switch (v.type().kind()) {
    case TypeKind::kObject: {
      std::map<std::string, Value> a;
      for (const auto& [k, e] : v.Attributes()) a[k] = UnknownsToNull(e);
      return Value::Object(v.type(), std::move(a));
    }
    case TypeKind::kMap: {
      std::map<std::string, Value> a;
      for (const auto& [k, e] : v.MapElements()) a[k] = UnknownsToNull(e);
      return Value::Map(v.type().element(), std::move(a));
    }
    case TypeKind::kList:
    case TypeKind::kSet: {
      std::vector<Value> el;
      // Elements are replaced, not dropped: a list of 1 and an unknown becomes a list of 1 and
      // null, so later indexes do not shift.
      for (const auto& e : v.Elements()) el.push_back(UnknownsToNull(e));
      return v.type().kind() == TypeKind::kList ? Value::List(v.type().element(), std::move(el))
                                                : Value::Set(v.type().element(), std::move(el));
    }
    default:
      return v;
  }
}

// On entry `where` must hold the path of `v`; on failure it names the deepest attribute found not
// to fit, or stays unchanged if the mismatch is in `v` itself. The check stops at the first
// mismatch.
bool Conforms(const Value& v, const Type& t, Path* where) {
  if (t.kind() == TypeKind::kDynamic) return true;
  if (v.type().kind() != t.kind()) return false;
  // A null or unknown value has no children to compare, so its type as a whole must equal `t`.
  if (!v.IsKnown()) return v.type() == t;
  switch (t.kind()) {
    case TypeKind::kObject: {
      // Equal counts here and a lookup of each expected name below together rule out both extra
      // and missing attributes.
      if (v.Attributes().size() != t.attributes().size()) return false;
      for (const auto& [name, at] : t.attributes()) {
        const Value* a = v.Attribute(name);
        Path p = where->AtName(name);
        if (!a || !Conforms(*a, at, &p)) {
          *where = p;
          return false;
        }
      }
      return true;
    }
    case TypeKind::kList:
    case TypeKind::kSet:
    case TypeKind::kMap: {
      // Element types must be equal unless the expected one is dynamic, so a known list of strings
      // fits a list of dynamic values.
      if (v.type().element() != t.element() && t.element().kind() != TypeKind::kDynamic) return false;
      const auto& el = v.Elements();
      for (const auto& e : el)
        if (!Conforms(e, t.element(), where)) return false;
      for (const auto& [_, e] : v.MapElements())
        if (!Conforms(e, t.element(), where)) return false;
      return true;
    }
    default:
      return true;
  }
}

void SortPaths(std::vector<Path>* paths) {
  // std::unique drops only neighbouring duplicates, so sorting has to come first. The order is
  // that of the text, not of numbers: 10 sorts ahead of 2.
  std::sort(paths->begin(), paths->end(), [](const Path& a, const Path& b) { return a.String() < b.String(); });
  paths->erase(std::unique(paths->begin(), paths->end()), paths->end());
}

}  // namespace tf::fw
