// Reading a whole plan/state/config object into a model struct and writing
// it back, through one declarative field table per model:
//
//   struct Model { tf::String id; tf::Bool active; std::optional<Inner> x509; };
//   const tf::FieldTable<Model>& ModelFields() {
//     static const tf::FieldTable<Model> t = {
//       tf::Field("id", &Model::id), tf::Field("active", &Model::active),
//       tf::Nested("x509", &Model::x509, InnerFields()) };
//     return t; }
//
// The table must name every attribute of the object and nothing else, or
// reading reports "Value Conversion Error" as the framework would.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <typeinfo>
#include <vector>

#include "tf/diagnostics.h"
#include "tf/path.h"
#include "tf/value.h"

namespace tf {

template <class M>
struct FieldDesc {
  std::string name;
  // Reads `v` (the attribute's value, at `p`) into the model.
  std::function<void(const Value& v, const Path& p, M& m, Diagnostics& diags)> read;
  // Builds the attribute's value of type `t` from the model.
  std::function<Value(const M& m, const Type& t)> write;
};

template <class M>
using FieldTable = std::vector<FieldDesc<M>>;

namespace model_detail {
void ConversionError(const Path& p, const Value& v, std::string_view target, Diagnostics& diags);
void MismatchError(const Path& p, const std::vector<std::string>& struct_only,
                   const std::vector<std::string>& object_only, Diagnostics& diags);
}  // namespace model_detail

// Reads an object value into a model; null or unknown objects are an error
// (a whole-object read needs a known object).
template <class M>
void ReadObject(const Value& obj, const Path& p, const FieldTable<M>& fields, M& m, Diagnostics& diags) {
  if (!obj.IsKnown() || obj.type().kind() != TypeKind::kObject) {
    model_detail::ConversionError(p, obj, "object", diags);
    return;
  }
  std::vector<std::string> struct_only, object_only;
  for (const auto& f : fields)
    if (!obj.Attribute(f.name)) struct_only.push_back(f.name);
  for (const auto& [name, _] : obj.Attributes()) {
    bool found = false;
    for (const auto& f : fields) found = found || f.name == name;
    if (!found) object_only.push_back(name);
  }
  if (!struct_only.empty() || !object_only.empty()) {
    model_detail::MismatchError(p, struct_only, object_only, diags);
    return;
  }
  for (const auto& f : fields) f.read(*obj.Attribute(f.name), p.AtName(f.name), m, diags);
}

template <class M>
Value WriteObject(const M& m, const Type& t, const FieldTable<M>& fields) {
  std::map<std::string, Value> attrs;
  for (const auto& f : fields) {
    const Type* at = t.Attribute(f.name);
    if (at) attrs[f.name] = f.write(m, *at);
  }
  return Value::Object(t, std::move(attrs));
}

// A typed scalar/collection member: tf::String, tf::Bool, tf::Int64,
// tf::Set, tf::List, tf::Object.
template <class M, class T>
FieldDesc<M> Field(std::string name, T M::*member) {
  FieldDesc<M> d;
  d.name = name;
  d.read = [member](const Value& v, const Path& p, M& m, Diagnostics& diags) {
    if constexpr (std::is_same_v<T, Object>) {
      m.*member = Object(v);
    } else {
      auto typed = T::FromValue(v);
      if (!typed) {
        model_detail::ConversionError(p, v, typeid(T).name(), diags);
        return;
      }
      m.*member = *typed;
    }
  };
  d.write = [member](const M& m, const Type& t) -> Value {
    Value v = (m.*member).ToValue();
    // A default-constructed member (null tf::Object, tf::Set of strings)
    // does not know the attribute's type; its null or unknown takes it.
    if (!v.IsKnown() && v.type() != t) return v.IsNull() ? Value::Null(t) : Value::Unknown(t);
    return v;
  };
  return d;
}

// A single nested attribute read into an optional sub-model: null gives
// nullopt; an unknown object cannot be read and is an error.
template <class M, class N>
FieldDesc<M> Nested(std::string name, std::optional<N> M::*member, const FieldTable<N>& inner) {
  FieldDesc<M> d;
  d.name = name;
  const FieldTable<N>* table = &inner;
  d.read = [member, table](const Value& v, const Path& p, M& m, Diagnostics& diags) {
    if (v.IsNull()) {
      (m.*member).reset();
      return;
    }
    if (v.IsUnknown()) {
      model_detail::ConversionError(p, v, "pointer to struct", diags);
      return;
    }
    N n{};
    ReadObject(v, p, *table, n, diags);
    m.*member = std::move(n);
  };
  d.write = [member, table](const M& m, const Type& t) -> Value {
    if (!(m.*member)) return Value::Null(t);
    return WriteObject(*(m.*member), t, *table);
  };
  return d;
}

}  // namespace tf
