// The JSON mapping of API records. Each record has one field table
// (RecordTraits<R>::Fields()) giving its keys in wire order and the members
// they map to; Marshal and Unmarshal work from that table with the rules of
// Go's encoding/json, which the platform's other clients share:
//   std::optional<T>   omitted when absent; null decodes to absent
//   NullableList<T>    always written, null when never filled
//   plain members      always written; a missing key or null leaves them as they are
//   nlohmann::json     any JSON value (numbers as float64 unless that changes
//                      their value: then kept as written; keys sorted on output)
//   types with MarshalJSON / UnmarshalJSON (one-of values, Time) write their own text
// Decoding ignores unknown keys; a value of the wrong JSON type is an error
// (the first such error is returned after the rest has been filled in).
#pragma once

#include <concepts>
#include <cstdint>
#include <initializer_list>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "apiclient/v20231101/gojson.h"
#include "base/result.h"

namespace kestrelon::apiclient::v20231101 {

// A list that is always written and can be null (Go's nil slice) as well as
// empty. Default-constructed it is null.
template <class T>
class NullableList {
 public:
  NullableList() = default;
  NullableList(std::nullptr_t) {}                                   // NOLINT: null list
  NullableList(std::vector<T> items) : items_(std::move(items)) {}  // NOLINT: implicit by design
  NullableList(std::initializer_list<T> items) : items_(std::vector<T>(items)) {}

  bool IsNull() const { return !items_.has_value(); }
  void SetNull() { items_.reset(); }
  // The elements; empty when null.
  const std::vector<T>& Items() const { return items_ ? *items_ : Empty(); }
  // The elements for changing; makes the list non-null.
  std::vector<T>& Mutable() {
    if (!items_) items_.emplace();
    return *items_;
  }
  auto begin() const { return Items().begin(); }
  auto end() const { return Items().end(); }
  std::size_t size() const { return Items().size(); }
  bool empty() const { return Items().empty(); }
  const T& operator[](std::size_t i) const { return Items()[i]; }
  bool operator==(const NullableList&) const = default;

 private:
  static const std::vector<T>& Empty() {
    static const std::vector<T> kEmpty;
    return kEmpty;
  }
  std::optional<std::vector<T>> items_;
};

// Bytes travel as standard base64 text.
struct Bytes {
  std::string data;
  bool operator==(const Bytes&) const = default;
};

template <class R, class M>
struct Field {
  std::string_view key;
  M R::*member;
};
template <class R, class M>
constexpr Field<R, M> MakeField(std::string_view key, M R::*member) {
  return {key, member};
}

// Specialised for every record: kName (the Go type name without package) and
// Fields(), a tuple of Field in wire order.
template <class R>
struct RecordTraits;

template <class T>
concept Record = requires {
  RecordTraits<T>::kName;
};
template <class T>
concept JSONMarshaler = requires(const T& t) {
  { t.MarshalJSON() } -> std::same_as<base::Result<std::string>>;
};
template <class T>
concept JSONUnmarshaler = requires(T& t, std::string_view s) {
  { t.UnmarshalJSON(s) } -> std::same_as<base::Status>;
};

namespace internal {

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};
template <class T>
struct IsVector : std::false_type {};
template <class T>
struct IsVector<std::vector<T>> : std::true_type {};
template <class T>
struct IsNullableList : std::false_type {};
template <class T>
struct IsNullableList<NullableList<T>> : std::true_type {};

std::string Base64Encode(std::string_view data);
base::Result<std::string> Base64Decode(std::string_view text);
// Go's view of an integer literal: nullopt if it is not an integer that fits.
std::optional<std::int64_t> ParseInt(std::string_view literal);

template <class T>
std::string GoTypeName() {
  using U = std::remove_cvref_t<T>;
  if constexpr (std::is_same_v<U, std::string>) {
    return "string";
  } else if constexpr (std::is_same_v<U, bool>) {
    return "bool";
  } else if constexpr (std::is_same_v<U, std::int64_t>) {
    return "int";
  } else if constexpr (std::is_same_v<U, Bytes>) {
    return "[]uint8";
  } else if constexpr (std::is_same_v<U, nlohmann::json>) {
    return "interface {}";
  } else if constexpr (IsOptional<U>::value) {
    return GoTypeName<typename U::value_type>();
  } else if constexpr (IsVector<U>::value || IsNullableList<U>::value) {
    using E = std::remove_cvref_t<decltype(*std::declval<U>().begin())>;
    return "[]" + GoTypeName<E>();
  } else if constexpr (Record<U>) {
    return "v20231101." + std::string(RecordTraits<U>::kName);
  } else {
    return std::string(U::kGoName);
  }
}

// Where a decode is: the innermost record and the dotted key path.
struct DecodeContext {
  std::optional<base::Error> saved;
  std::string_view struct_name;
  std::string path;

  void TypeError(std::string_view value, const std::string& go_type) {
    if (saved) return;
    if (struct_name.empty() && path.empty()) {
      saved = base::Error{"json: cannot unmarshal " + std::string(value) + " into Go value of type " + go_type};
    } else {
      saved = base::Error{"json: cannot unmarshal " + std::string(value) + " into Go struct field " +
                          std::string(struct_name) + "." + path + " of type " + go_type};
    }
  }
};

template <class T>
base::Status EncodeValue(JSONWriter& w, const T& v);
template <class T>
base::Status DecodeValue(std::string_view raw, T* out, DecodeContext& ctx);

template <class R>
base::Status EncodeRecord(JSONWriter& w, const R& r) {
  w.BeginObject();
  base::Status st;
  std::apply(
      [&](const auto&... f) {
        auto one = [&](const auto& field) {
          if (!st.ok()) return;
          const auto& m = r.*(field.member);
          using M = std::remove_cvref_t<decltype(m)>;
          if constexpr (IsOptional<M>::value) {
            if (!m) return;
            w.Key(field.key);
            st = EncodeValue(w, *m);
          } else {
            w.Key(field.key);
            st = EncodeValue(w, m);
          }
        };
        (one(f), ...);
      },
      RecordTraits<R>::Fields());
  if (!st.ok()) return st;
  w.EndObject();
  return {};
}

template <class T>
base::Status EncodeValue(JSONWriter& w, const T& v) {
  if constexpr (std::is_same_v<T, std::string>) {
    w.String(v);
  } else if constexpr (std::is_same_v<T, bool>) {
    w.Bool(v);
  } else if constexpr (std::is_same_v<T, std::int64_t>) {
    w.Int(v);
  } else if constexpr (std::is_same_v<T, Bytes>) {
    w.String(Base64Encode(v.data));
  } else if constexpr (std::is_same_v<T, nlohmann::json>) {
    return w.Value(v);
  } else if constexpr (JSONMarshaler<T>) {
    auto text = v.MarshalJSON();
    base::Status st = text.ok() ? w.Raw(*text) : base::Status(text.error());
    if (!st.ok()) {
      return base::Error{"json: error calling MarshalJSON for type " + GoTypeName<T>() + ": " + st.error().message};
    }
  } else if constexpr (Record<T>) {
    return EncodeRecord(w, v);
  } else if constexpr (IsVector<T>::value) {
    w.BeginArray();
    for (const auto& e : v) {
      auto st = EncodeValue(w, e);
      if (!st.ok()) return st;
    }
    w.EndArray();
  } else if constexpr (IsNullableList<T>::value) {
    if (v.IsNull()) {
      w.Null();
    } else {
      return EncodeValue(w, v.Items());
    }
  } else {
    static_assert(sizeof(T) == 0, "no JSON mapping for this type");
  }
  return {};
}

template <class R>
base::Status DecodeRecord(std::string_view raw, R* out, DecodeContext& ctx) {
  std::vector<Member> members;
  ObjectMembers(raw, &members);
  const std::string_view saved_struct = ctx.struct_name;
  const std::size_t saved_len = ctx.path.size();
  base::Status st;
  for (const auto& m : members) {
    std::apply(
        [&](const auto&... f) {
          auto one = [&](const auto& field) {
            if (!st.ok() || field.key != m.key) return false;
            ctx.struct_name = RecordTraits<R>::kName;
            if (!ctx.path.empty()) ctx.path += '.';
            ctx.path += field.key;
            st = DecodeValue(m.value, &(out->*(field.member)), ctx);
            ctx.path.resize(saved_len);
            ctx.struct_name = saved_struct;
            return true;
          };
          (one(f) || ...);
        },
        RecordTraits<R>::Fields());
    if (!st.ok()) return st;
  }
  return {};
}

template <class T>
base::Status DecodeValue(std::string_view raw, T* out, DecodeContext& ctx) {
  const std::string_view kind = KindOf(raw);
  if constexpr (IsOptional<T>::value) {
    if (kind == "null") {
      out->reset();
      return {};
    }
    if (!out->has_value()) out->emplace();
    return DecodeValue(raw, &**out, ctx);
  } else if constexpr (JSONUnmarshaler<T>) {
    return out->UnmarshalJSON(raw);
  } else if constexpr (std::is_same_v<T, nlohmann::json>) {
    auto v = ParseJSONExact(raw);
    if (!v.ok()) {
      if (!ctx.saved) ctx.saved = v.error();
      return {};
    }
    *out = std::move(*v);
  } else if (kind == "null") {
    if constexpr (IsNullableList<T>::value) out->SetNull();
    return {};  // Go leaves plain values alone on null
  } else if constexpr (std::is_same_v<T, std::string>) {
    if (kind != "string") {
      ctx.TypeError(kind, "string");
    } else {
      *out = UnquoteString(TrimSpace(raw));
    }
  } else if constexpr (std::is_same_v<T, bool>) {
    if (kind != "bool") {
      ctx.TypeError(kind, "bool");
    } else {
      *out = TrimSpace(raw)[0] == 't';
    }
  } else if constexpr (std::is_same_v<T, std::int64_t>) {
    if (kind != "number") {
      ctx.TypeError(kind, "int");
    } else if (auto n = ParseInt(TrimSpace(raw))) {
      *out = *n;
    } else {
      ctx.TypeError("number " + std::string(TrimSpace(raw)), "int");
    }
  } else if constexpr (std::is_same_v<T, Bytes>) {
    if (kind != "string") {
      ctx.TypeError(kind, "[]uint8");
    } else {
      auto d = Base64Decode(UnquoteString(TrimSpace(raw)));
      if (!d.ok()) {
        if (!ctx.saved) ctx.saved = d.error();
      } else {
        out->data = std::move(*d);
      }
    }
  } else if constexpr (Record<T>) {
    if (kind != "object") {
      ctx.TypeError(kind, GoTypeName<T>());
    } else {
      return DecodeRecord(raw, out, ctx);
    }
  } else if constexpr (IsVector<T>::value || IsNullableList<T>::value) {
    if (kind != "array") {
      ctx.TypeError(kind, GoTypeName<T>());
      return {};
    }
    std::vector<typename std::remove_cvref_t<decltype(*out->begin())>> items;
    std::string_view t = TrimSpace(raw);
    std::size_t i = 1;
    while (true) {
      while (i < t.size() && (t[i] == ' ' || t[i] == '\t' || t[i] == '\n' || t[i] == '\r' || t[i] == ',')) ++i;
      if (i >= t.size() || t[i] == ']') break;
      auto elem = ScanValue(t, &i);
      if (!elem.ok()) break;  // cannot happen: the text was validated
      items.emplace_back();
      auto st = DecodeValue(*elem, &items.back(), ctx);
      if (!st.ok()) return st;
    }
    if constexpr (IsVector<T>::value) {
      *out = std::move(items);
    } else {
      *out = NullableList<typename decltype(items)::value_type>(std::move(items));
    }
  } else {
    static_assert(sizeof(T) == 0, "no JSON mapping for this type");
  }
  return {};
}

}  // namespace internal

// json.Marshal: the JSON text of a record, one-of value or list of them.
template <class T>
base::Result<std::string> Marshal(const T& v) {
  JSONWriter w;
  auto st = internal::EncodeValue(w, v);
  if (!st.ok()) return st.error();
  return w.Take();
}

// Whether a JSON text that decodes is an object (and not, say, null, which
// decodes into any record as nothing).
bool IsObjectText(std::string_view json);

// The text member of `record` whose JSON key is `key`; nullopt when the
// record has no text member of that key or an optional one is absent.
template <Record R>
std::optional<std::string> TextMember(const R& record, std::string_view key) {
  std::optional<std::string> out;
  auto pick = [&](const auto& field) {
    if (field.key != key) return;
    const auto& value = record.*(field.member);
    using M = std::remove_cvref_t<decltype(value)>;
    if constexpr (std::is_same_v<M, std::string>) {
      out = value;
    } else if constexpr (std::is_same_v<M, std::optional<std::string>>) {
      out = value;
    }
  };
  std::apply([&](const auto&... fields) { (pick(fields), ...); }, RecordTraits<R>::Fields());
  return out;
}

// json.Unmarshal: checks the whole text first, then fills *out.
template <class T>
base::Status Unmarshal(std::string_view data, T* out) {
  auto st = ValidateJSON(data);
  if (!st.ok()) return st;
  internal::DecodeContext ctx;
  st = internal::DecodeValue(internal::TrimSpace(data), out, ctx);
  if (!st.ok()) return st;
  if (ctx.saved) return *ctx.saved;
  return {};
}

}  // namespace kestrelon::apiclient::v20231101
