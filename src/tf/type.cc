/*
 * Implements Type as a handle to a shared, immutable representation, so copying a type costs at
 * most a reference count. A null handle means string, and every accessor has to allow for it.
 * Primitives share representations made once, while collections and objects allocate their own.
 * Object attributes are sorted by name on construction, and lookup, equality and JSON output build
 * on that order.
 */
#include <algorithm>
#include <memory>

#include "tf/value.h"

namespace tf {

// ---- Type ----------------------------------------------------------------

struct Type::Rep {
  TypeKind kind = TypeKind::kString;
  std::optional<Type> element;  // list, set, map
  // For objects only: sorted by name with no name repeated, as Type::Object leaves them.
  std::vector<std::pair<std::string, Type>> attributes;
};

namespace {

std::shared_ptr<const Type::Rep> PrimitiveRep(TypeKind kind);

}  // namespace

// The string type has no representation object (rep_ is null): values
// default to it, and this keeps their construction free of atomics.
Type::Type() = default;
Type::Type(std::shared_ptr<const Rep> rep) : rep_(std::move(rep)) {}

namespace {
// Stands in for a null rep_ where a reference must be returned. It is never destroyed, so such
// references stay valid even during static destruction.
const Type::Rep& StringRep() {
  static const Type::Rep* rep = new Type::Rep();
  return *rep;
}
}  // namespace

namespace {

std::shared_ptr<const Type::Rep> PrimitiveRep(TypeKind kind) {
  // Shared by every primitive type so that copies cost a reference count.
  static const auto* reps = [] {
    auto* r = new std::shared_ptr<const Type::Rep>[4];
    // The order here must match the indexes returned by the switch below.
    const TypeKind kinds[] = {TypeKind::kString, TypeKind::kBool, TypeKind::kNumber, TypeKind::kDynamic};
    for (int i = 0; i < 4; i++) {
      auto rep = std::make_shared<Type::Rep>();
      rep->kind = kinds[i];
      r[i] = rep;
    }
    return r;
  }();
  switch (kind) {
    case TypeKind::kBool:
      return reps[1];
    case TypeKind::kNumber:
      return reps[2];
    case TypeKind::kDynamic:
      return reps[3];
    // Strings and every non-primitive kind end up here. Type::String() does not, as it uses the
    // null handle.
    default:
      return reps[0];
  }
}

}  // namespace

Type Type::String() { return Type(); }
Type Type::Bool() { return Type(PrimitiveRep(TypeKind::kBool)); }
Type Type::Number() { return Type(PrimitiveRep(TypeKind::kNumber)); }
Type Type::Dynamic() { return Type(PrimitiveRep(TypeKind::kDynamic)); }

// Gives list, set and map their one common shape: a kind plus an element type.
static Type CollectionOf(TypeKind kind, Type element) {
  auto rep = std::make_shared<Type::Rep>();
  rep->kind = kind;
  rep->element = std::move(element);
  return Type(std::move(rep));
}

Type Type::List(Type element) { return CollectionOf(TypeKind::kList, std::move(element)); }
Type Type::Set(Type element) { return CollectionOf(TypeKind::kSet, std::move(element)); }
Type Type::Map(Type element) { return CollectionOf(TypeKind::kMap, std::move(element)); }

Type Type::Object(std::vector<std::pair<std::string, Type>> attributes) {
  // Sorting makes declaration order irrelevant, so {b, a} and {a, b} build equal types. It also
  // brings repeated names together for std::unique, which keeps one entry of each; as std::sort is
  // not stable, which one is not fixed.
  std::sort(attributes.begin(), attributes.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  attributes.erase(std::unique(attributes.begin(), attributes.end(),
                               [](const auto& a, const auto& b) { return a.first == b.first; }),
                   attributes.end());
  auto rep = std::make_shared<Rep>();
  rep->kind = TypeKind::kObject;
  rep->attributes = std::move(attributes);
  return Type(std::move(rep));
}

TypeKind Type::kind() const { return rep_ ? rep_->kind : TypeKind::kString; }
bool Type::IsPrimitive() const {
  TypeKind k = kind();
  return k == TypeKind::kString || k == TypeKind::kBool || k == TypeKind::kNumber;
}
bool Type::IsCollection() const {
  TypeKind k = kind();
  return k == TypeKind::kList || k == TypeKind::kSet || k == TypeKind::kMap;
}

const Type& Type::element() const {
  // Types without an element, such as primitives and objects, report string rather than fail, so
  // check the kind first where the difference matters.
  static const Type kString = Type::String();
  return rep_ && rep_->element ? *rep_->element : kString;
}

const std::vector<std::pair<std::string, Type>>& Type::attributes() const {
  return (rep_ ? *rep_ : StringRep()).attributes;
}

const Type* Type::Attribute(std::string_view name) const {
  const auto& attrs = attributes();
  // The binary search is valid only because Type::Object sorted the names.
  auto it =
      std::lower_bound(attrs.begin(), attrs.end(), name, [](const auto& a, std::string_view n) { return a.first < n; });
  if (it == attrs.end() || it->first != name) return nullptr;
  return &it->second;
}

// Writes the type as JSON, recursing into elements and attributes. An object with `b` bool and `a`
// list of string gives ["object",{"a":["list","string"],"b":"bool"}], with names in sorted order,
// so equal types give equal text.
std::string Type::JSON() const {
  switch (kind()) {
    case TypeKind::kString:
      return "\"string\"";
    case TypeKind::kBool:
      return "\"bool\"";
    case TypeKind::kNumber:
      return "\"number\"";
    case TypeKind::kDynamic:
      return "\"dynamic\"";
    case TypeKind::kList:
      return "[\"list\"," + element().JSON() + "]";
    case TypeKind::kSet:
      return "[\"set\"," + element().JSON() + "]";
    case TypeKind::kMap:
      return "[\"map\"," + element().JSON() + "]";
    case TypeKind::kObject: {
      std::string out = "[\"object\",{";
      bool first = true;
      for (const auto& [name, t] : attributes()) {
        if (!first) out += ',';
        first = false;
        out += '"';
        for (char c : name) {
          // Quotes and backslashes in a name are escaped so that it cannot end the JSON string
          // early.
          if (c == '"' || c == '\\') out += '\\';
          out += c;
        }
        out += "\":" + t.JSON();
      }
      return out + "}]";
    }
  }
  return "\"dynamic\"";
}

// Meant for messages: collections spell out their element, as in "set of string", but an object is
// just "object", so different object types share one name.
std::string Type::FriendlyName() const {
  switch (kind()) {
    case TypeKind::kString:
      return "string";
    case TypeKind::kBool:
      return "bool";
    case TypeKind::kNumber:
      return "number";
    case TypeKind::kDynamic:
      return "dynamic";
    case TypeKind::kList:
      return "list of " + element().FriendlyName();
    case TypeKind::kSet:
      return "set of " + element().FriendlyName();
    case TypeKind::kMap:
      return "map of " + element().FriendlyName();
    case TypeKind::kObject:
      return "object";
  }
  return "dynamic";
}

bool Type::operator==(const Type& other) const {
  // Covers two null handles (both string) and copies of one type without walking the structure.
  if (rep_ == other.rep_) return true;
  if (kind() != other.kind()) return false;
  switch (kind()) {
    case TypeKind::kList:
    case TypeKind::kSet:
    case TypeKind::kMap:
      return element() == other.element();
    case TypeKind::kObject: {
      const auto& a = attributes();
      const auto& b = other.attributes();
      if (a.size() != b.size()) return false;
      // Both lists are sorted, so comparing position by position is enough.
      for (size_t i = 0; i < a.size(); i++)
        if (a[i].first != b[i].first || a[i].second != b[i].second) return false;
      return true;
    }
    // Primitives and dynamic carry nothing beyond their kind, which already matched.
    default:
      return true;
  }
}

}  // namespace tf
