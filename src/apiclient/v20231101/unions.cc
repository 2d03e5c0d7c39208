/*
 * Decodes, encodes and merges one-of values that are held as raw JSON text. The macro gives each
 * listed union type its As, From and Merge methods, which pass the held text to the shared
 * templates. Provisioner and Workload also have common fields: decoding keeps the whole text and
 * then copies the known members out, while encoding starts from the members of the held text and
 * lays the fields over them. A field that holds a value therefore wins over the same member in the
 * text.
 */
#include "apiclient/v20231101/unions.h"

#include <map>

#include "apiclient/v20231101/provisioner.h"
#include "apiclient/v20231101/records.h"
#include "apiclient/v20231101/workload.h"

namespace kestrelon::apiclient::v20231101 {

namespace internal {
namespace {

// Lays overlay's members over base, merging nested objects member by member.
void MergeInto(nlohmann::json& base, const nlohmann::json& overlay) {
  // A worklist takes the place of recursion, so deep nesting costs heap, not stack. Both sides
  // must be objects. Base {"a":{"x":1,"y":2}} with overlay {"a":{"y":3}} gives
  // {"a":{"x":1,"y":3}}.
  std::vector<std::pair<nlohmann::json*, const nlohmann::json*>> todo{{&base, &overlay}};
  while (!todo.empty()) {
    auto [b, o] = todo.back();
    todo.pop_back();
    for (auto it = o->begin(); it != o->end(); ++it) {
      auto found = b->find(it.key());
      // Only two objects are merged further; in any other pairing, arrays included, the overlay's
      // value replaces the base's. The queued pointers stay valid because inserting into a
      // std::map, json's default object type, moves no element.
      if (found != b->end() && found->is_object() && it->is_object()) {
        todo.emplace_back(&*found, &*it);
      } else {
        (*b)[it.key()] = *it;
      }
    }
  }
}

// Clears *out first, so a reused object keeps nothing from an earlier decode, even when no text is
// held and this fails.
template <class X>
base::Status AsVariant(const std::optional<std::string>& u, X* out) {
  *out = X{};
  if (!u) return base::Error{"unexpected end of JSON input"};
  return Unmarshal(*u, out);
}

template <class X>
base::Result<X> AsVariant(const std::optional<std::string>& u) {
  X out;
  auto st = AsVariant(u, &out);
  if (!st.ok()) return st.error();
  return out;
}

// On failure the union is left empty rather than with its former text.
template <class X>
base::Status FromVariant(std::optional<std::string>& u, const X& v) {
  auto text = Marshal(v);
  if (!text.ok()) {
    u.reset();
    return text.error();
  }
  u = std::move(*text);
  return {};
}

// The new value is the base and the held text the overlay, so the held text wins: {"b":3} merged
// with a v of {"a":1,"b":2} becomes {"a":1,"b":3}. If v cannot be encoded the union is unchanged;
// if the merge itself fails it is emptied.
template <class X>
base::Status MergeVariant(std::optional<std::string>& u, const X& v) {
  auto text = Marshal(v);
  if (!text.ok()) return text.error();
  auto merged = MergeJSONObjects(*text, u ? std::string_view(*u) : std::string_view("{}"));
  if (!merged.ok()) {
    u.reset();
    return merged.error();
  }
  u = std::move(*merged);
  return {};
}

// Members of a raw union as Go's map[string]json.RawMessage would hold them.
base::Status UnionMembers(std::string_view text, std::map<std::string, std::string>* out) {
  auto st = ValidateJSON(text);
  if (!st.ok()) return st;
  std::string_view kind = KindOf(text);
  if (kind == "null") return {};  // no members; Go would leave a nil map
  if (kind != "object") {
    return base::Error{"json: cannot unmarshal " + std::string(kind) +
                       " into Go value of type map[string]json.RawMessage"};
  }
  std::vector<Member> members;
  ObjectMembers(text, &members);
  // Should a key be listed twice, the later entry wins.
  for (auto& m : members) (*out)[m.key] = std::string(m.value);
  return {};
}

// Encodes one common field into the member map under key.
template <class T>
base::Status PutCommon(std::map<std::string, std::string>& object, std::string_view key, const T& value) {
  auto text = Marshal(value);
  if (!text.ok()) return base::Error{"error marshaling '" + std::string(key) + "': " + text.error().message};
  object[std::string(key)] = std::move(*text);
  return {};
}

// An absent optional writes nothing, so a member of that name taken from the held text stays in
// the output.
template <class T>
base::Status PutCommon(std::map<std::string, std::string>& object, std::string_view key,
                       const std::optional<T>& value) {
  if (!value) return {};
  return PutCommon(object, key, *value);
}

// The map is ordered by key, so members come out sorted by name, whatever order the held text had.
base::Result<std::string> WriteMembers(const std::map<std::string, std::string>& object) {
  JSONWriter w;
  w.BeginObject();
  for (const auto& [k, v] : object) {
    w.Key(k);
    auto st = w.Raw(v);
    if (!st.ok()) return st.error();
  }
  w.EndObject();
  return w.Take();
}

// A missing member is no error and leaves *field as it was, so decoding into a used object can
// keep older values.
template <class T>
base::Status ReadCommon(const std::map<std::string, std::string>& object, std::string_view key, T* field) {
  auto it = object.find(std::string(key));
  if (it == object.end()) return {};
  auto st = Unmarshal(it->second, field);
  if (!st.ok()) return base::Error{"error reading '" + std::string(key) + "': " + st.error().message};
  return {};
}

}  // namespace

base::Result<std::string> MergeJSONObjects(std::string_view base, std::string_view overlay) {
  auto b = ParseJSON(base);
  if (!b.ok()) return b.error();
  auto o = ParseJSON(overlay);
  if (!o.ok()) return o.error();
  // A non-object on either side cannot be merged member by member: the
  // overlay, being what the value already held, is kept as it is.
  if (!o->is_object() || !b->is_object()) return CanonicalJSON(*o);
  MergeInto(*b, *o);
  return CanonicalJSON(*b);
}

}  // namespace internal

// The first As form must name X, which appears only in the template's return type, while the
// second deduces it from out. X has to be complete here, since the templates create and encode
// values of it.
#define KESTRELON_ONEOF_VARIANT_IMPL(T, X)                                         \
  base::Result<X> T::As##X() const { return internal::AsVariant<X>(union_); }      \
  base::Status T::As##X(X* out) const { return internal::AsVariant(union_, out); } \
  base::Status T::From##X(const X& v) { return internal::FromVariant(union_, v); } \
  base::Status T::Merge##X(const X& v) { return internal::MergeVariant(union_, v); }

// Each line defines the four methods that KESTRELON_ONEOF_VARIANT declares for the same pair; a
// declared pair without its line fails at link time once it is used.
KESTRELON_ONEOF_VARIANT_IMPL(CertificateField, CertificateFieldStatic)
KESTRELON_ONEOF_VARIANT_IMPL(CertificateField, CertificateFieldDeviceMetadata)
KESTRELON_ONEOF_VARIANT_IMPL(DeviceCollection_DeviceTypeConfiguration, AwsVM)
KESTRELON_ONEOF_VARIANT_IMPL(DeviceCollection_DeviceTypeConfiguration, AzureVM)
KESTRELON_ONEOF_VARIANT_IMPL(DeviceCollection_DeviceTypeConfiguration, GcpVM)
KESTRELON_ONEOF_VARIANT_IMPL(DeviceCollection_DeviceTypeConfiguration, Tpm)
KESTRELON_ONEOF_VARIANT_IMPL(NewPlatform_PlatformConfiguration, AwsPlatform)
KESTRELON_ONEOF_VARIANT_IMPL(NewPlatform_PlatformConfiguration, AzurePlatform)
KESTRELON_ONEOF_VARIANT_IMPL(NewPlatform_PlatformConfiguration, GcpPlatform)
KESTRELON_ONEOF_VARIANT_IMPL(Provisioner, OidcProvisioner)
KESTRELON_ONEOF_VARIANT_IMPL(Provisioner, JwkProvisioner)
KESTRELON_ONEOF_VARIANT_IMPL(Provisioner, AcmeProvisioner)
KESTRELON_ONEOF_VARIANT_IMPL(Provisioner, AcmeAttestationProvisioner)
KESTRELON_ONEOF_VARIANT_IMPL(Provisioner, X5cProvisioner)
KESTRELON_ONEOF_VARIANT_IMPL(Provisioner, AwsProvisioner)
KESTRELON_ONEOF_VARIANT_IMPL(Provisioner, GcpProvisioner)
KESTRELON_ONEOF_VARIANT_IMPL(Provisioner, AzureProvisioner)
KESTRELON_ONEOF_VARIANT_IMPL(Provisioner, ScepProvisioner)
KESTRELON_ONEOF_VARIANT_IMPL(Workload, X509Fields)

// A raw union holding JSON null (which UnmarshalJSON accepts) counts as no
// members here, so such a value still encodes as an object of its common fields.
base::Result<std::string> Provisioner::MarshalJSON() const {
  std::map<std::string, std::string> object;
  // The held text goes in first so that the fields below replace its members: with "name":"a" in
  // the text and name set to "b", the output has "b".
  if (union_) {
    auto st = internal::UnionMembers(*union_, &object);
    if (!st.ok()) return st.error();
  }
  base::Status st;
  if ((st = internal::PutCommon(object, "claims", claims)).ok() &&
      (st = internal::PutCommon(object, "createdAt", created_at)).ok() &&
      (st = internal::PutCommon(object, "id", id)).ok() && (st = internal::PutCommon(object, "name", name)).ok() &&
      (st = internal::PutCommon(object, "options", options)).ok() &&
      (st = internal::PutCommon(object, "type", type)).ok()) {
    return internal::WriteMembers(object);
  }
  return st.error();
}

// The text is stored before it is checked, so after an error the new raw text and any fields
// already read remain. It is stored whole, common members included, and the As methods decode it
// in that form.
base::Status Provisioner::UnmarshalJSON(std::string_view text) {
  if (!union_) union_.emplace();
  union_->assign(text);
  std::map<std::string, std::string> object;
  auto st = internal::UnionMembers(text, &object);
  if (!st.ok()) return st;
  if (!(st = internal::ReadCommon(object, "claims", &claims)).ok()) return st;
  if (!(st = internal::ReadCommon(object, "createdAt", &created_at)).ok()) return st;
  if (!(st = internal::ReadCommon(object, "id", &id)).ok()) return st;
  if (!(st = internal::ReadCommon(object, "name", &name)).ok()) return st;
  if (!(st = internal::ReadCommon(object, "options", &options)).ok()) return st;
  return internal::ReadCommon(object, "type", &type);
}

// Layered as in Provisioner. An absent optional such as hooks falls back to the held member, while
// display_name, slug and workload_type are plain strings and are written even when empty.
base::Result<std::string> Workload::MarshalJSON() const {
  std::map<std::string, std::string> object;
  if (union_) {
    auto st = internal::UnionMembers(*union_, &object);
    if (!st.ok()) return st.error();
  }
  base::Status st;
  if ((st = internal::PutCommon(object, "adminEmails", admin_emails)).ok() &&
      (st = internal::PutCommon(object, "certificateInfo", certificate_info)).ok() &&
      (st = internal::PutCommon(object, "displayName", display_name)).ok() &&
      (st = internal::PutCommon(object, "hooks", hooks)).ok() &&
      (st = internal::PutCommon(object, "keyInfo", key_info)).ok() &&
      (st = internal::PutCommon(object, "reloadInfo", reload_info)).ok() &&
      (st = internal::PutCommon(object, "slug", slug)).ok() &&
      (st = internal::PutCommon(object, "workloadType", workload_type)).ok()) {
    return internal::WriteMembers(object);
  }
  return st.error();
}

// JSON null is accepted: it becomes the held text, and no field changes.
base::Status Workload::UnmarshalJSON(std::string_view text) {
  if (!union_) union_.emplace();
  union_->assign(text);
  std::map<std::string, std::string> object;
  auto st = internal::UnionMembers(text, &object);
  if (!st.ok()) return st;
  if (!(st = internal::ReadCommon(object, "adminEmails", &admin_emails)).ok()) return st;
  if (!(st = internal::ReadCommon(object, "certificateInfo", &certificate_info)).ok()) return st;
  if (!(st = internal::ReadCommon(object, "displayName", &display_name)).ok()) return st;
  if (!(st = internal::ReadCommon(object, "hooks", &hooks)).ok()) return st;
  if (!(st = internal::ReadCommon(object, "keyInfo", &key_info)).ok()) return st;
  if (!(st = internal::ReadCommon(object, "reloadInfo", &reload_info)).ok()) return st;
  if (!(st = internal::ReadCommon(object, "slug", &slug)).ok()) return st;
  return internal::ReadCommon(object, "workloadType", &workload_type);
}

}  // namespace kestrelon::apiclient::v20231101
