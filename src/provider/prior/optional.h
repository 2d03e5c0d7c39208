// Conversions from API values to Terraform values that keep the prior value
// where the API leaves a value out or returns it empty. The API often drops a
// value the user never set, or returns it empty where the user wrote an
// empty one; keeping the prior value then stops the state from flipping
// between null and empty and Terraform from seeing changes nobody made.
//
// Each ToOptional* works the same way, "empty" being "", false, 0 or no
// elements (an unknown prior value reads as empty):
//   remote absent or empty, prior null/empty/unknown  -> the prior value
//   remote present                                     -> known remote value
//   remote absent, prior not empty                     -> null
// The prior value is read from `prior_state` (plan, prior state or config)
// only when `remote` is absent or empty; a read error gives null and those
// diagnostics.
//
//   auto [name, diags] = prior::ToOptionalString(ctx, reply.displayName, req.state,
//                                                tf::Path::Root("display_name"));
#pragma once

#include <concepts>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "apiclient/v20231101/codec.h"
#include "tf/data.h"
#include "tf/diagnostics.h"
#include "tf/path.h"
#include "tf/value.h"

namespace kestrelon::provider::prior {

// A converted value with the diagnostics of reading the prior value.
template <class V>
struct Converted {
  V value;
  tf::Diagnostics diags;
};

// Text-like API types: plain texts and the API's enumeration types (which
// hold a text). TextOf gives the characters.
template <class T>
concept TextLike = std::convertible_to<const T&, std::string_view> || requires(const T& t) {
  { t.value } -> std::convertible_to<std::string_view>;
} || requires(const T& t) {
  { ToString(t) } -> std::convertible_to<std::string>;
};

template <TextLike T>
std::string TextOf(const T& t) {
  if constexpr (std::convertible_to<const T&, std::string_view>) {
    return std::string(std::string_view(t));
  } else if constexpr (requires {
                         { t.value } -> std::convertible_to<std::string_view>;
                       }) {
    return std::string(std::string_view(t.value));
  } else {
    return std::string(ToString(t));
  }
}

// The non-template cores; the templates below only adapt the API's types.
Converted<tf::String> ToOptionalStringText(const tf::Context& ctx, const std::optional<std::string>& remote,
                                           const tf::AttributeGetter& prior_state, const tf::Path& path);
Converted<tf::Set> ToOptionalSetTexts(const tf::Context& ctx, const std::optional<std::vector<std::string>>& remote,
                                      const tf::AttributeGetter& prior_state, const tf::Path& path);
Converted<tf::List> ToOptionalListTexts(const tf::Context& ctx, const std::optional<std::vector<std::string>>& remote,
                                        const tf::AttributeGetter& prior_state, const tf::Path& path);

template <TextLike T>
Converted<tf::String> ToOptionalString(const tf::Context& ctx, const std::optional<T>& remote,
                                       const tf::AttributeGetter& prior_state, const tf::Path& path) {
  std::optional<std::string> text;
  if (remote) text = TextOf(*remote);
  return ToOptionalStringText(ctx, text, prior_state, path);
}
// A plain (always present) API text.
template <TextLike T>
Converted<tf::String> ToOptionalString(const tf::Context& ctx, const T& remote, const tf::AttributeGetter& prior_state,
                                       const tf::Path& path) {
  return ToOptionalStringText(ctx, TextOf(remote), prior_state, path);
}

Converted<tf::Bool> ToOptionalBool(const tf::Context& ctx, const std::optional<bool>& remote,
                                   const tf::AttributeGetter& prior_state, const tf::Path& path);

Converted<tf::Int64> ToOptionalInt64(const tf::Context& ctx, const std::optional<int64_t>& remote,
                                     const tf::AttributeGetter& prior_state, const tf::Path& path);
template <std::integral I>
requires(!std::same_as<I, bool>) Converted<tf::Int64> ToOptionalInt(const tf::Context& ctx,
                                                                    const std::optional<I>& remote,
                                                                    const tf::AttributeGetter& prior_state,
                                                                    const tf::Path& path) {
  std::optional<int64_t> n;
  if (remote) n = static_cast<int64_t>(*remote);
  return ToOptionalInt64(ctx, n, prior_state, path);
}

namespace internal {
template <class R>
std::optional<std::vector<std::string>> Texts(const std::optional<R>& remote) {
  if (!remote) return std::nullopt;
  std::vector<std::string> out;
  for (const auto& e : *remote) out.push_back(TextOf(e));
  return out;
}
template <class E>
std::optional<std::vector<std::string>> Texts(const apiclient::v20231101::NullableList<E>& remote) {
  if (remote.IsNull()) return std::nullopt;
  std::vector<std::string> out;
  for (const auto& e : remote) out.push_back(TextOf(e));
  return out;
}
}  // namespace internal

// `remote`: std::optional<std::vector<T>> or NullableList<T> (null = absent),
// T text-like.
template <class R>
Converted<tf::Set> ToOptionalSet(const tf::Context& ctx, const R& remote, const tf::AttributeGetter& prior_state,
                                 const tf::Path& path) {
  return ToOptionalSetTexts(ctx, internal::Texts(remote), prior_state, path);
}
template <class R>
Converted<tf::List> ToOptionalList(const tf::Context& ctx, const R& remote, const tf::AttributeGetter& prior_state,
                                   const tf::Path& path) {
  return ToOptionalListTexts(ctx, internal::Texts(remote), prior_state, path);
}

// For texts with several spellings of one meaning. The prior value at `path`
// is always read; when both sides are empty, or `is_equal(remote, prior)`
// holds, the prior value is kept; an absent remote gives null; else the
// remote text. The read's diagnostics are returned in every case.
using TextEqualFn = std::function<bool(std::string_view remote, std::string_view prior)>;
Converted<tf::String> ToEqualStringText(const tf::Context& ctx, const std::optional<std::string>& remote,
                                        const tf::AttributeGetter& state, const tf::Path& path,
                                        const TextEqualFn& is_equal);
template <TextLike T>
Converted<tf::String> ToEqualString(const tf::Context& ctx, const std::optional<T>& remote,
                                    const tf::AttributeGetter& state, const tf::Path& path,
                                    const TextEqualFn& is_equal) {
  std::optional<std::string> text;
  if (remote) text = TextOf(*remote);
  return ToEqualStringText(ctx, text, state, path, is_equal);
}

// A present optional holding the value (texts become std::string, the API's
// text types keep their type).
template <class T>
auto ToStringPointer(const T& v) {
  if constexpr (std::convertible_to<const T&, std::string_view>) {
    return std::optional<std::string>(std::string(std::string_view(v)));
  } else {
    return std::optional<T>(v);
  }
}

inline std::optional<int64_t> ToIntPointer(int64_t n) { return n; }

// The value, or T's zero value when absent.
template <class T>
T Deref(const std::optional<T>& v) {
  return v ? *v : T{};
}

}  // namespace kestrelon::provider::prior
