// Plan, State and Config: an object Value with its schema, read and written
// through attribute paths or whole into a model.
#pragma once

#include <optional>

#include "base/context.h"
#include "tf/diagnostics.h"
#include "tf/model.h"
#include "tf/path.h"
#include "tf/schema.h"
#include "tf/value.h"

namespace tf {

using Context = base::Context;

// Reads the value at a path into a typed target. Plan, State and Config
// all are getters. A child of a null or unknown object reads as null.
class AttributeGetter {
 public:
  virtual ~AttributeGetter() = default;
  virtual Diagnostics GetAttributeValue(const Context& ctx, const Path& path, Value* target) const = 0;

  // Typed reads: target is tf::String, tf::Bool, tf::Int64, tf::Set,
  // tf::List or tf::Object. A type mismatch or an unknown path is an error.
  template <class T>
  Diagnostics GetAttribute(const Context& ctx, const Path& path, T* target) const;
};

class Data : public AttributeGetter {
 public:
  Data() = default;
  Data(const Schema* schema, Value raw) : schema_(schema), raw_(std::move(raw)) {}

  const Schema* schema() const { return schema_; }
  const Value& Raw() const { return raw_; }
  bool IsNull() const { return raw_.IsNull(); }

  Diagnostics GetAttributeValue(const Context& ctx, const Path& path, Value* target) const override;

  // Whole-object read into a model.
  template <class M>
  Diagnostics Get(const Context& ctx, const FieldTable<M>& fields, M* model) const {
    (void)ctx;
    Diagnostics diags;
    ReadObject(raw_, Path(), fields, *model, diags);
    return diags;
  }

 protected:
  const Schema* schema_ = nullptr;
  Value raw_;
};

class Config : public Data {
 public:
  using Data::Data;
};

class Plan : public Data {
 public:
  using Data::Data;
  // Replaces the whole plan (ModifyPlan).
  void SetRaw(Value v) { raw_ = std::move(v); }
};

class State : public Data {
 public:
  using Data::Data;

  // Whole-object write of a model.
  template <class M>
  Diagnostics Set(const Context& ctx, const FieldTable<M>& fields, const M& model) {
    (void)ctx;
    raw_ = WriteObject(model, schema_->ObjectType(), fields);
    set_ = true;
    return {};
  }
  void SetRaw(Value v) {
    raw_ = std::move(v);
    set_ = true;
  }
  // Writes one attribute; a null root becomes an object whose other
  // attributes are null.
  Diagnostics SetAttribute(const Context& ctx, const Path& path, const Value& value);
  // Removes the resource from the state (a null object).
  void RemoveResource(const Context& ctx);
  // Whether the operation wrote the state at all.
  bool WasSet() const { return set_; }

 private:
  bool set_ = false;
};

template <class T>
Diagnostics AttributeGetter::GetAttribute(const Context& ctx, const Path& path, T* target) const {
  Value v;
  Diagnostics diags = GetAttributeValue(ctx, path, &v);
  if (diags.HasError()) return diags;
  if constexpr (std::is_same_v<T, Object>) {
    *target = Object(v);
  } else {
    auto typed = T::FromValue(v);
    if (!typed) {
      model_detail::ConversionError(path, v, typeid(T).name(), diags);
      return diags;
    }
    *target = *typed;
  }
  return diags;
}

}  // namespace tf
