// Schemas of the provider, its resources and data sources: attributes with
// their flags, descriptions, plan modifiers and defaults.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tf/path.h"
#include "tf/value.h"

namespace tf {

// The two plan modifiers our resources use; they run in the declared order.
enum class PlanModifier { kRequiresReplace, kUseStateForUnknown };

// When two values of one attribute mean the same although they differ, as
// the platform's spelling and the configuration's can ("5m0s" and "5m"; a
// compact and a pretty JSON text; an omitted boolean and false; an omitted
// set and the empty one). The plan engine does not replace for such a
// difference, an update made of nothing else calls no resource, and Read,
// Create and Update keep the earlier spelling (see SemanticallyEqual).
struct Equality {
  enum class Kind { kExact, kText, kNullIsFalse, kNullIsEmpty };
  Kind kind = Kind::kExact;
  // kText: whether two known texts mean the same.
  bool (*text_equal)(std::string_view, std::string_view) = nullptr;

  static Equality Text(bool (*equal)(std::string_view, std::string_view)) { return {Kind::kText, equal}; }
  static Equality NullIsFalse() { return {Kind::kNullIsFalse, nullptr}; }
  static Equality NullIsEmpty() { return {Kind::kNullIsEmpty, nullptr}; }
};

struct Attribute {
  // kSetNested: a set of objects with the child attributes. The plan steps
  // treat it as one value (no defaults or modifiers inside its elements).
  enum class Kind { kString, kBool, kInt64, kSet, kList, kSingleNested, kSetNested };

  std::string name;
  Kind kind = Kind::kString;
  Type element_type = Type::String();  // sets and lists
  bool required = false;
  bool optional = false;
  bool computed = false;
  bool sensitive = false;
  // Taken from the configuration only: never in plan or state, where the
  // framework keeps it null whatever the resource returns.
  bool write_only = false;
  std::string description;           // plain
  std::string markdown_description;  // wins over the plain one on the wire
  std::string deprecation_message;
  std::vector<PlanModifier> plan_modifiers;
  std::optional<bool> default_bool;   // static boolean default (computed attributes)
  Equality equality;                  // exact unless declared
  std::vector<Attribute> attributes;  // children of a nested attribute

  // Builders: tf::StringAttribute("id").Computed().Markdown("...")
  Attribute& Required() {
    required = true;
    return *this;
  }
  Attribute& Optional() {
    optional = true;
    return *this;
  }
  Attribute& Computed() {
    computed = true;
    return *this;
  }
  Attribute& Sensitive() {
    sensitive = true;
    return *this;
  }
  Attribute& WriteOnly() {
    write_only = true;
    return *this;
  }
  Attribute& Markdown(std::string text) {
    markdown_description = std::move(text);
    return *this;
  }
  Attribute& Description(std::string text) {
    description = std::move(text);
    return *this;
  }
  Attribute& Modifiers(std::vector<PlanModifier> m) {
    plan_modifiers = std::move(m);
    return *this;
  }
  Attribute& RequiresReplace() {
    plan_modifiers.push_back(PlanModifier::kRequiresReplace);
    return *this;
  }
  Attribute& UseStateForUnknown() {
    plan_modifiers.push_back(PlanModifier::kUseStateForUnknown);
    return *this;
  }
  Attribute& DefaultBool(bool b) {
    default_bool = b;
    return *this;
  }
  Attribute& SemanticEquality(Equality e) {
    equality = e;
    return *this;
  }
  Attribute& Deprecated(std::string message) {
    deprecation_message = std::move(message);
    return *this;
  }

  Type ValueType() const;  // the cty type of the attribute's value
  // Whether this attribute has a declared equality, or a child that has.
  bool HasSemanticEquality() const;
  const Attribute* Child(std::string_view child_name) const;
};

inline Attribute StringAttribute(std::string name) {
  Attribute a;
  a.name = std::move(name);
  a.kind = Attribute::Kind::kString;
  return a;
}
inline Attribute BoolAttribute(std::string name) {
  Attribute a;
  a.name = std::move(name);
  a.kind = Attribute::Kind::kBool;
  return a;
}
inline Attribute Int64Attribute(std::string name) {
  Attribute a;
  a.name = std::move(name);
  a.kind = Attribute::Kind::kInt64;
  return a;
}
inline Attribute SetAttribute(std::string name, Type element = Type::String()) {
  Attribute a;
  a.name = std::move(name);
  a.kind = Attribute::Kind::kSet;
  a.element_type = std::move(element);
  return a;
}
inline Attribute ListAttribute(std::string name, Type element = Type::String()) {
  Attribute a;
  a.name = std::move(name);
  a.kind = Attribute::Kind::kList;
  a.element_type = std::move(element);
  return a;
}
inline Attribute SingleNestedAttribute(std::string name, std::vector<Attribute> children) {
  Attribute a;
  a.name = std::move(name);
  a.kind = Attribute::Kind::kSingleNested;
  a.attributes = std::move(children);
  return a;
}

inline Attribute SetNestedAttribute(std::string name, std::vector<Attribute> children) {
  Attribute a;
  a.name = std::move(name);
  a.kind = Attribute::Kind::kSetNested;
  a.attributes = std::move(children);
  return a;
}

// Whether `a` and `b`, two values of attribute `attr`, mean the same: equal
// values; or, by the attribute's equality, two known texts it calls equal, a
// null and false, a null and an empty set or list; or two objects (a null
// one counting as all its attributes null) whose attributes all mean the
// same. An unknown value means the same only as an identical one.
bool SemanticallyEqual(const Attribute& attr, const Value& a, const Value& b);
// The same for two objects of `attributes` (a whole resource).
bool SemanticallyEqual(const std::vector<Attribute>& attributes, const Value& a, const Value& b);
// `now` with each value that means the same as the one in `before` replaced
// by it, so that a spelling once stored (or planned) stays.
Value KeepSpellings(const std::vector<Attribute>& attributes, Value now, const Value& before);

struct Schema {
  std::string description;
  std::string markdown_description;
  std::string deprecation_message;
  int64_t version = 0;
  std::vector<Attribute> attributes;

  Type ObjectType() const;
  const Attribute* Find(std::string_view name) const;
  // The attribute at a path of attribute-name steps; nullptr when none.
  const Attribute* AttributeAtPath(const Path& path) const;
};

}  // namespace tf
