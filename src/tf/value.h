// Typed Terraform values: a Type (cty-style) and a Value that is null,
// unknown or known. Plan, state and config are object Values with a schema.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/text.h"

namespace tf {

enum class TypeKind { kString, kBool, kNumber, kList, kSet, kMap, kObject, kDynamic };

class Type {
 public:
  Type();  // string
  static Type String();
  static Type Bool();
  static Type Number();
  static Type Dynamic();
  static Type List(Type element);
  static Type Set(Type element);
  static Type Map(Type element);
  // Attributes are kept sorted by name.
  static Type Object(std::vector<std::pair<std::string, Type>> attributes);

  TypeKind kind() const;
  bool IsPrimitive() const;
  bool IsCollection() const;                                            // list, set or map
  const Type& element() const;                                          // list, set, map
  const std::vector<std::pair<std::string, Type>>& attributes() const;  // object
  const Type* Attribute(std::string_view name) const;                   // object; nullptr if absent

  // The JSON type constraint Terraform uses: "string", ["set","string"],
  // ["object",{"a":"string"}].
  std::string JSON() const;
  std::string FriendlyName() const;  // e.g. "set of string"

  bool operator==(const Type& other) const;
  bool operator!=(const Type& other) const { return !(*this == other); }

  // The shared immutable representation (defined in value.cc).
  struct Rep;
  explicit Type(std::shared_ptr<const Rep> rep);

 private:
  std::shared_ptr<const Rep> rep_;
};

// What Terraform 1.11 may say about an unknown value (msgpack extension 12).
struct Refinements {
  std::optional<bool> not_null;  // true: the value will not be null
  std::optional<std::string> string_prefix;
  std::optional<std::string> number_lower;  // decimal text
  std::optional<bool> number_lower_inclusive;
  std::optional<std::string> number_upper;
  std::optional<bool> number_upper_inclusive;
  std::optional<int64_t> length_lower;
  std::optional<int64_t> length_upper;
  bool operator==(const Refinements&) const = default;
};

class Value {
 public:
  enum class State { kNull, kUnknown, kKnown };

  Value();  // null string
  static Value Null(Type type);
  static Value Unknown(Type type, std::optional<Refinements> refinements = std::nullopt);
  static Value String(std::string s);
  static Value Bool(bool b);
  // Numbers are kept as canonical decimal text so that values larger than
  // 64 bits or with fractions survive a round trip unchanged.
  static Value Number(std::string decimal);
  static Value Int64(int64_t n);
  static Value List(Type element, std::vector<Value> elements);
  static Value Set(Type element, std::vector<Value> elements);  // duplicates removed
  static Value Map(Type element, std::map<std::string, Value> elements);
  // Attributes missing from `attributes` become null of their type.
  static Value Object(Type type, std::map<std::string, Value> attributes);

  const Type& type() const { return type_; }
  State state() const { return state_; }
  bool IsNull() const { return state_ == State::kNull; }
  bool IsUnknown() const { return state_ == State::kUnknown; }
  bool IsKnown() const { return state_ == State::kKnown; }
  // True when this value or anything inside it is unknown.
  bool ContainsUnknown() const;
  const std::optional<Refinements>& refinements() const;

  // Accessors for known values; they return the zero value otherwise.
  const std::string& AsString() const;                      // string
  bool AsBool() const;                                      // bool
  const std::string& AsNumber() const;                      // number, decimal text
  std::optional<int64_t> AsInt64() const;                   // number that fits in int64
  const std::vector<Value>& Elements() const;               // list, set
  const std::map<std::string, Value>& MapElements() const;  // map
  const std::map<std::string, Value>& Attributes() const;   // object
  const Value* Attribute(std::string_view name) const;      // object
  // Moves the attributes (object) or elements (map) out of a known value,
  // for rebuilding it without copying (Value::Object / Value::Map).
  std::map<std::string, Value> TakeAttributes() &&;

  // Deep equality: same type and state, sets compared without order.
  bool Equal(const Value& other) const;
  bool operator==(const Value& other) const { return Equal(other); }

  // The display form diagnostics use: "<null>", "<unknown>", a quoted
  // string (Go %q rules), true/false, decimal, [a,b], {"k":v}.
  std::string Display() const;

 private:
  Type type_;
  State state_ = State::kNull;
  // Shared and rarely set: keeps Value small.
  std::shared_ptr<const std::optional<Refinements>> refinements_;
  std::string text_;  // string or number
  bool bool_ = false;
  std::vector<Value> elements_;
  std::map<std::string, Value> attrs_;  // object attributes or map elements
};

// Go's quoting and UTF-8 repair, for the texts values and diagnostics show
// (see base/text.h).
using base::GoQuote;
using base::IsPrintRune;
inline std::string ValidUTF8(std::string_view s) { return base::ToValidUTF8(s); }

// The canonical decimal text of a number literal ("-1.50e2" -> "-150",
// "0.10" -> "0.1"); nullopt when it is not a number or is absurdly long.
// "Inf" and "-Inf" stand for the infinities.
std::optional<std::string> CanonicalDecimal(std::string_view text);

// ---- Typed values for models -------------------------------------------
// Each wraps one attribute value of a fixed type in one of three states.

class String {
 public:
  String() = default;  // null
  static String Null() { return String(); }
  static String Unknown() {
    String s;
    s.state_ = Value::State::kUnknown;
    return s;
  }
  static String Of(std::string v) {
    String s;
    s.state_ = Value::State::kKnown;
    s.v_ = std::move(v);
    return s;
  }
  bool IsNull() const { return state_ == Value::State::kNull; }
  bool IsUnknown() const { return state_ == Value::State::kUnknown; }
  bool IsKnown() const { return state_ == Value::State::kKnown; }
  // The plain text: empty for null and unknown.
  const std::string& ValueString() const { return v_; }
  // The display form: "<null>", "<unknown>" or the Go-quoted text.
  std::string Display() const;
  Value ToValue() const;
  static std::optional<String> FromValue(const Value& v);  // nullopt on type mismatch
  bool operator==(const String& o) const { return state_ == o.state_ && v_ == o.v_; }

 private:
  Value::State state_ = Value::State::kNull;
  std::string v_;
};

class Bool {
 public:
  Bool() = default;
  static Bool Null() { return Bool(); }
  static Bool Unknown() {
    Bool b;
    b.state_ = Value::State::kUnknown;
    return b;
  }
  static Bool Of(bool v) {
    Bool b;
    b.state_ = Value::State::kKnown;
    b.v_ = v;
    return b;
  }
  bool IsNull() const { return state_ == Value::State::kNull; }
  bool IsUnknown() const { return state_ == Value::State::kUnknown; }
  bool IsKnown() const { return state_ == Value::State::kKnown; }
  bool ValueBool() const { return v_; }
  std::string Display() const;
  Value ToValue() const;
  static std::optional<Bool> FromValue(const Value& v);
  bool operator==(const Bool& o) const { return state_ == o.state_ && v_ == o.v_; }

 private:
  Value::State state_ = Value::State::kNull;
  bool v_ = false;
};

class Int64 {
 public:
  Int64() = default;
  static Int64 Null() { return Int64(); }
  static Int64 Unknown() {
    Int64 i;
    i.state_ = Value::State::kUnknown;
    return i;
  }
  static Int64 Of(int64_t v) {
    Int64 i;
    i.state_ = Value::State::kKnown;
    i.v_ = v;
    return i;
  }
  bool IsNull() const { return state_ == Value::State::kNull; }
  bool IsUnknown() const { return state_ == Value::State::kUnknown; }
  bool IsKnown() const { return state_ == Value::State::kKnown; }
  int64_t ValueInt64() const { return v_; }
  std::string Display() const;
  Value ToValue() const;
  static std::optional<Int64> FromValue(const Value& v);  // nullopt also when not integral
  bool operator==(const Int64& o) const { return state_ == o.state_ && v_ == o.v_; }

 private:
  Value::State state_ = Value::State::kNull;
  int64_t v_ = 0;
};

// A list or set value (of strings in our schemas), with its element type.
class Collection {
 public:
  bool IsNull() const { return value_.IsNull(); }
  bool IsUnknown() const { return value_.IsUnknown(); }
  bool IsKnown() const { return value_.IsKnown(); }
  const std::vector<Value>& Elements() const { return value_.Elements(); }
  const Type& ElementType() const { return value_.type().element(); }
  // The texts of the known string elements, in order.
  std::vector<std::string> Strings() const;
  std::string Display() const { return value_.Display(); }
  const Value& ToValue() const { return value_; }
  bool operator==(const Collection& o) const { return value_.Equal(o.value_); }

 protected:
  Collection() = default;
  explicit Collection(Value v) : value_(std::move(v)) {}
  Value value_;
};

class Set : public Collection {
 public:
  Set() : Collection(Value::Null(Type::Set(Type::String()))) {}
  static Set Null(Type element = Type::String()) { return Set(Value::Null(Type::Set(element))); }
  static Set Unknown(Type element = Type::String()) { return Set(Value::Unknown(Type::Set(element))); }
  static Set Of(Type element, std::vector<Value> elements) { return Set(Value::Set(element, std::move(elements))); }
  static Set OfStrings(const std::vector<std::string>& elements);
  static std::optional<Set> FromValue(const Value& v);

 private:
  explicit Set(Value v) : Collection(std::move(v)) {}
};

class List : public Collection {
 public:
  List() : Collection(Value::Null(Type::List(Type::String()))) {}
  static List Null(Type element = Type::String()) { return List(Value::Null(Type::List(element))); }
  static List Unknown(Type element = Type::String()) { return List(Value::Unknown(Type::List(element))); }
  static List Of(Type element, std::vector<Value> elements) { return List(Value::List(element, std::move(elements))); }
  static List OfStrings(const std::vector<std::string>& elements);
  static std::optional<List> FromValue(const Value& v);

 private:
  explicit List(Value v) : Collection(std::move(v)) {}
};

// An object value kept whole (for attributes a model does not break down).
class Object {
 public:
  Object() = default;
  explicit Object(Value v) : value_(std::move(v)) {}
  bool IsNull() const { return value_.IsNull(); }
  bool IsUnknown() const { return value_.IsUnknown(); }
  const Value& ToValue() const { return value_; }
  std::string Display() const { return value_.Display(); }
  bool operator==(const Object& o) const { return value_.Equal(o.value_); }

 private:
  Value value_;
};

}  // namespace tf
