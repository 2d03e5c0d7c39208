/*
 * Derives value types from schema attributes, looks attributes up by name or path, and decides
 * when two differing values mean the same. The comparison and KeepSpellings both walk the
 * attribute tree next to the values. KeepSpellings relies on SemanticallyEqual to choose which
 * earlier values to put back.
 */
#include "tf/schema.h"

#include <algorithm>
#include <map>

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
    // Both nested kinds build an object type from their children, recursively; kSetNested then
    // wraps it in a set.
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

// An empty path gives nullptr, and so does a path with any step that is not an attribute name, so
// elements inside a set or list cannot be reached.
const Attribute* Schema::AttributeAtPath(const Path& path) const {
  const Attribute* cur = nullptr;
  for (const auto& step : path.steps()) {
    if (step.kind != PathStep::Kind::kAttributeName) return nullptr;
    cur = cur ? cur->Child(step.name) : Find(step.name);
    if (!cur) return nullptr;
  }
  return cur;
}

bool Attribute::HasSemanticEquality() const {
  if (equality.kind != Equality::Kind::kExact) return true;
  return std::any_of(attributes.begin(), attributes.end(), [](const Attribute& c) { return c.HasSemanticEquality(); });
}

namespace {

bool NullOrFalse(const Value& v) {
  return v.IsNull() || (v.IsKnown() && v.type().kind() == TypeKind::kBool && !v.AsBool());
}

bool NullOrEmpty(const Value& v) {
  if (v.IsNull()) return true;
  const TypeKind k = v.type().kind();
  return v.IsKnown() && (k == TypeKind::kSet || k == TypeKind::kList) && v.Elements().empty();
}

// The attribute `name` of an object value; null below a null one.
Value AttributeOf(const Value& obj, const Attribute& a) {
  // A null object has no attributes to read, so each one is taken as a null of its declared type.
  if (obj.IsKnown()) {
    if (const Value* v = obj.Attribute(a.name)) return *v;
  }
  return Value::Null(a.ValueType());
}

}  // namespace

bool SemanticallyEqual(const Attribute& attr, const Value& a, const Value& b) {
  if (a.Equal(b)) return true;
  if (a.IsUnknown() || b.IsUnknown()) return false;
  switch (attr.equality.kind) {
    case Equality::Kind::kText:
      // A null and a known text never match here, whatever text_equal would say.
      return a.IsKnown() && b.IsKnown() && attr.equality.text_equal != nullptr &&
             attr.equality.text_equal(a.AsString(), b.AsString());
    case Equality::Kind::kNullIsFalse:
      return NullOrFalse(a) && NullOrFalse(b);
    case Equality::Kind::kNullIsEmpty:
      return NullOrEmpty(a) && NullOrEmpty(b);
    case Equality::Kind::kExact:
      break;
  }
  // Only single nested objects are compared child by child. A nested set that differs counts as
  // different even when its children declare an equality.
  if (attr.kind != Attribute::Kind::kSingleNested || !attr.HasSemanticEquality()) return false;
  return SemanticallyEqual(attr.attributes, a, b);
}

bool SemanticallyEqual(const std::vector<Attribute>& attributes, const Value& a, const Value& b) {
  if (a.Equal(b)) return true;
  if (a.IsUnknown() || b.IsUnknown()) return false;
  // With a child declared kNullIsFalse, a null object and one holding only false for that child
  // come out equal: the null side yields null, and NullOrFalse accepts both.
  return std::all_of(attributes.begin(), attributes.end(),
                     [&](const Attribute& c) { return SemanticallyEqual(c, AttributeOf(a, c), AttributeOf(b, c)); });
}

Value KeepSpellings(const std::vector<Attribute>& attributes, Value now, const Value& before) {
  if (!now.IsKnown() || !before.IsKnown() || now.type().kind() != TypeKind::kObject) return now;
  // The type is copied first because TakeAttributes moves the contents out of `now`.
  Type type = now.type();
  std::map<std::string, Value> out = std::move(now).TakeAttributes();
  for (const auto& a : attributes) {
    if (!a.HasSemanticEquality()) continue;
    auto it = out.find(a.name);
    const Value* was = before.Attribute(a.name);
    if (it == out.end() || was == nullptr || it->second.Equal(*was)) continue;
    // The whole value is tried first, then the children of a nested object. If a child text went
    // from "5m" to "5m0s" and a sibling really changed, the object differs as a whole, but the
    // recursion still restores "5m" and leaves the sibling's new value.
    if (SemanticallyEqual(a, it->second, *was)) {
      it->second = *was;
    } else if (a.kind == Attribute::Kind::kSingleNested) {
      it->second = KeepSpellings(a.attributes, std::move(it->second), *was);
    }
  }
  return Value::Object(std::move(type), std::move(out));
}

}  // namespace tf
