/*
 * Converts between the typed wrappers and the generic Value. ToValue carries null and unknown
 * across with the wrapper's own type, and FromValue gives nullopt when the kind does not match. An
 * empty optional therefore means "wrong type", while a null value of the right type arrives as a
 * null wrapper.
 */
#include "tf/value.h"

namespace tf {

// ---- Typed wrappers ----------------------------------------------------------

std::string String::Display() const { return ToValue().Display(); }
Value String::ToValue() const {
  switch (state_) {
    case Value::State::kNull:
      return Value::Null(Type::String());
    case Value::State::kUnknown:
      return Value::Unknown(Type::String());
    default:
      return Value::String(v_);
  }
}
// Null and unknown are sorted out before AsString, so the text is read only from a known value. A
// null of another type, dynamic included, still gives nullopt.
std::optional<String> String::FromValue(const Value& v) {
  if (v.type().kind() != TypeKind::kString) return std::nullopt;
  if (v.IsNull()) return String::Null();
  if (v.IsUnknown()) return String::Unknown();
  return String::Of(v.AsString());
}

std::string Bool::Display() const { return ToValue().Display(); }
Value Bool::ToValue() const {
  switch (state_) {
    case Value::State::kNull:
      return Value::Null(Type::Bool());
    case Value::State::kUnknown:
      return Value::Unknown(Type::Bool());
    default:
      return Value::Bool(v_);
  }
}
std::optional<Bool> Bool::FromValue(const Value& v) {
  if (v.type().kind() != TypeKind::kBool) return std::nullopt;
  if (v.IsNull()) return Bool::Null();
  if (v.IsUnknown()) return Bool::Unknown();
  return Bool::Of(v.AsBool());
}

std::string Int64::Display() const { return ToValue().Display(); }
Value Int64::ToValue() const {
  switch (state_) {
    case Value::State::kNull:
      return Value::Null(Type::Number());
    case Value::State::kUnknown:
      return Value::Unknown(Type::Number());
    default:
      return Value::Int64(v_);
  }
}
std::optional<Int64> Int64::FromValue(const Value& v) {
  if (v.type().kind() != TypeKind::kNumber) return std::nullopt;
  if (v.IsNull()) return Int64::Null();
  if (v.IsUnknown()) return Int64::Unknown();
  auto n = v.AsInt64();
  // A number that AsInt64 cannot deliver is reported like a wrong type, so nullopt here does not
  // prove that the value was no number.
  if (!n) return std::nullopt;
  return Int64::Of(*n);
}

// Skips null, unknown and non-string elements, so the result can be shorter than the collection:
// "a", null, "b" gives two strings.
std::vector<std::string> Collection::Strings() const {
  std::vector<std::string> out;
  for (const auto& e : Elements())
    if (e.IsKnown() && e.type().kind() == TypeKind::kString) out.push_back(e.AsString());
  return out;
}

// The element type is passed explicitly, so an empty vector still makes a set of string.
Set Set::OfStrings(const std::vector<std::string>& elements) {
  std::vector<Value> vs;
  for (const auto& s : elements) vs.push_back(Value::String(s));
  return Of(Type::String(), std::move(vs));
}
// Checks only that the value is a set. Null and unknown sets are wrapped as they are, and the
// element type is left for the caller to check.
std::optional<Set> Set::FromValue(const Value& v) {
  if (v.type().kind() != TypeKind::kSet) return std::nullopt;
  return Set(v);
}

List List::OfStrings(const std::vector<std::string>& elements) {
  std::vector<Value> vs;
  for (const auto& s : elements) vs.push_back(Value::String(s));
  return Of(Type::String(), std::move(vs));
}
// As for Set::FromValue, only the outer kind is checked; a set is refused even if its elements
// would fit.
std::optional<List> List::FromValue(const Value& v) {
  if (v.type().kind() != TypeKind::kList) return std::nullopt;
  return List(v);
}

}  // namespace tf
