// Conversions between a model member (tf::String, tf::Int64, tf::Bool,
// tf::Set or tf::List of texts) and an API record member (a text, an
// integer, a boolean, a time, the API's text types, lists of texts; each
// possibly optional), chosen by the two types. The attribute table uses
// them row by row; special cases use them directly.
#pragma once

#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "apiclient/v20231101/codec.h"
#include "apiclient/v20231101/datetime.h"
#include "apiclient/v20231101/gojson.h"
#include "provider/prior/optional.h"
#include "tf/diagnostics.h"
#include "tf/schema.h"
#include "tf/value.h"

namespace kestrelon::provider::attributes {

// What a conversion gives: the value, and the diagnostics of making it (a
// value that does not convert is an error in them).
template <class V>
using Converted = prior::Converted<V>;

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

// The attribute kind of a model member type, with no flags yet.
template <class V>
tf::Attribute EmptyAttribute(std::string name) {
  if constexpr (std::is_same_v<V, tf::String>) {
    return tf::StringAttribute(std::move(name));
  } else if constexpr (std::is_same_v<V, tf::Int64>) {
    return tf::Int64Attribute(std::move(name));
  } else if constexpr (std::is_same_v<V, tf::Bool>) {
    return tf::BoolAttribute(std::move(name));
  } else if constexpr (std::is_same_v<V, tf::Set>) {
    return tf::SetAttribute(std::move(name));
  } else {
    static_assert(std::is_same_v<V, tf::List>, "a member type the table has no attribute kind for");
    return tf::ListAttribute(std::move(name));
  }
}

// The known zero value: "", 0, false or no elements.
template <class V>
V Zero() {
  if constexpr (std::is_same_v<V, tf::String>) {
    return tf::String::Of("");
  } else if constexpr (std::is_same_v<V, tf::Int64>) {
    return tf::Int64::Of(0);
  } else if constexpr (std::is_same_v<V, tf::Bool>) {
    return tf::Bool::Of(false);
  } else {
    return V::OfStrings({});
  }
}

// The known value of an API value; an absent optional gives the zero value.
template <class V, class R>
V Known(const R& remote) {
  if constexpr (IsOptional<R>::value) {
    return remote ? Known<V>(*remote) : Zero<V>();
  } else if constexpr (std::is_same_v<R, apiclient::v20231101::Time>) {
    return tf::String::Of(remote.FormatRFC3339());
  } else if constexpr (std::is_same_v<R, bool>) {
    return tf::Bool::Of(remote);
  } else if constexpr (std::integral<R>) {
    return tf::Int64::Of(static_cast<int64_t>(remote));
  } else if constexpr (std::is_same_v<R, nlohmann::json>) {
    // A JSON value as its compact text, keys sorted.
    return tf::String::Of(apiclient::v20231101::CanonicalJSON(remote));
  } else if constexpr (std::is_same_v<V, tf::Set> || std::is_same_v<V, tf::List>) {
    std::vector<std::string> texts;
    for (const auto& e : remote) texts.push_back(prior::TextOf(e));
    return V::OfStrings(texts);
  } else {
    return tf::String::Of(prior::TextOf(remote));
  }
}

namespace internal {
inline bool IsEmpty(const tf::String& v) { return v.ValueString().empty(); }
inline bool IsEmpty(const tf::Bool& v) { return !v.ValueBool(); }
inline bool IsEmpty(const tf::Int64& v) { return v.ValueInt64() == 0; }
inline bool IsEmpty(const tf::Collection& v) { return v.Elements().empty(); }

template <class V, class R>
std::optional<V> Present(const R& remote) {
  if constexpr (IsOptional<R>::value) {
    if (!remote) return std::nullopt;
    return Known<V>(*remote);
  } else {
    return Known<V>(remote);
  }
}
}  // namespace internal

// The rule for optional attributes the API may drop or return empty ("empty"
// is "", false, 0 or no elements; a null or unknown prior reads as empty):
//   reply absent or empty, prior empty  -> the prior value
//   reply present                       -> its known value
//   reply absent, prior not empty       -> null
template <class V, class R>
V KeepEmpty(const R& remote, const V& prior) {
  std::optional<V> value = internal::Present<V>(remote);
  if ((!value || internal::IsEmpty(*value)) && internal::IsEmpty(prior)) return prior;
  if (value) return *value;
  return V::Null();
}

// `value`, or `prior` where both are known and the text equality `equality`
// says they mean the same (any other equality keeps `value`).
inline tf::String KeepEqual(const tf::String& value, const tf::String& prior, const tf::Equality& equality) {
  if (equality.kind != tf::Equality::Kind::kText || equality.text_equal == nullptr || !value.IsKnown() ||
      !prior.IsKnown()) {
    return value;
  }
  return equality.text_equal(value.ValueString(), prior.ValueString()) ? prior : value;
}

// The record member types Put has a rule for.
template <class R>
constexpr bool kPuttable =
    std::is_same_v<R, std::string> || std::integral<R> || std::is_same_v<R, std::vector<std::string>>;
template <class R>
constexpr bool kPuttable<std::optional<R>> = kPuttable<R>;
template <>
inline constexpr bool kPuttable<apiclient::v20231101::NullableList<std::string>> = true;

// Puts a model member into a record member: a plain member takes the value
// (zero when null), an optional one only a value that is not null.
template <class V, class R>
void Put(const V& value, R* out) {
  if constexpr (IsOptional<R>::value) {
    if (value.IsNull()) return;
    typename R::value_type inner{};
    Put(value, &inner);
    *out = std::move(inner);
  } else if constexpr (std::is_same_v<R, apiclient::v20231101::NullableList<std::string>>) {
    // Written as null while the model's value is null.
    if (!value.IsNull()) *out = value.Strings();
  } else if constexpr (std::is_same_v<R, bool>) {
    *out = value.ValueBool();
  } else if constexpr (std::integral<R>) {
    *out = static_cast<R>(value.ValueInt64());
  } else if constexpr (std::is_same_v<V, tf::Set> || std::is_same_v<V, tf::List>) {
    *out = value.Strings();
  } else {
    static_assert(std::is_same_v<R, std::string>, "a record member type Put has no rule for");
    *out = value.ValueString();
  }
}

}  // namespace kestrelon::provider::attributes
