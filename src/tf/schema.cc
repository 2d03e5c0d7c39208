#include "tf/schema.h"

namespace tf {

Type Attribute::ValueType() const {
  switch (kind) {
    case Kind::kString:
      return Type::String();
    case Kind::kBool:
      return Type::Bool();
    case Kind::kInt64:
      return Type::Number();
    case Kind::kSet:
      return Type::Set(element_type);
    case Kind::kList:
      return Type::List(element_type);
    case Kind::kSingleNested:
    case Kind::kSetNested: {
      std::vector<std::pair<std::string, Type>> attrs;
      for (const auto& a : attributes) attrs.emplace_back(a.name, a.ValueType());
      Type object = Type::Object(std::move(attrs));
      return kind == Kind::kSetNested ? Type::Set(std::move(object)) : object;
    }
  }
  return Type::String();
}

const Attribute* Attribute::Child(std::string_view child_name) const {
  for (const auto& a : attributes)
    if (a.name == child_name) return &a;
  return nullptr;
}

Type Schema::ObjectType() const {
  std::vector<std::pair<std::string, Type>> attrs;
  for (const auto& a : attributes) attrs.emplace_back(a.name, a.ValueType());
  return Type::Object(std::move(attrs));
}

const Attribute* Schema::Find(std::string_view name) const {
  for (const auto& a : attributes)
    if (a.name == name) return &a;
  return nullptr;
}

const Attribute* Schema::AttributeAtPath(const Path& path) const {
  const Attribute* cur = nullptr;
  for (const auto& step : path.steps()) {
    if (step.kind != PathStep::Kind::kAttributeName) return nullptr;
    cur = cur ? cur->Child(step.name) : Find(step.name);
    if (!cur) return nullptr;
  }
  return cur;
}

}  // namespace tf
