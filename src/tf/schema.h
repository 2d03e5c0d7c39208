// Schemas of the provider, its resources and data sources: attributes with
// their flags, descriptions, plan modifiers and defaults.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tf/path.h"
#include "tf/value.h"

namespace tf {

// The two plan modifiers our resources use; they run in the declared order.
enum class PlanModifier { kRequiresReplace, kUseStateForUnknown };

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
  Attribute& Deprecated(std::string message) {
    deprecation_message = std::move(message);
    return *this;
  }

  Type ValueType() const;  // the cty type of the attribute's value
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
