// One-of values without common fields. Each holds the JSON text of its
// variant unread (or nothing at all, which encodes as null) and offers, per
// variant X: AsX (decode the text as X), FromX (replace the text with X's
// encoding) and MergeX (add X's members that the text lacks). Which variant
// applies is told by a sibling member; choosing is the caller's business.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace kestrelon::apiclient::v20231101 {

struct CertificateFieldStatic;
struct CertificateFieldDeviceMetadata;
struct AwsVM;
struct AzureVM;
struct GcpVM;
struct Tpm;
struct AwsPlatform;
struct AzurePlatform;
struct GcpPlatform;

namespace internal {
// Deep merge of two JSON texts: members of overlay win, nested objects are
// merged member by member; a missing side counts as {}.
base::Result<std::string> MergeJSONObjects(std::string_view base, std::string_view overlay);
}  // namespace internal

#define KESTRELON_ONEOF_VARIANT(X)            \
  base::Result<X> As##X() const;              \
  /* Fills *out as far as the text allows. */ \
  base::Status As##X(X* out) const;           \
  base::Status From##X(const X& v);           \
  base::Status Merge##X(const X& v);

// The raw union every plain one-of type holds.
class PlainOneOf {
 public:
  // The held text, verbatim; nullopt when nothing was ever set.
  const std::optional<std::string>& raw() const { return union_; }
  // The text itself, or null when nothing is held. Never fails.
  base::Result<std::string> MarshalJSON() const { return union_ ? *union_ : std::string("null"); }
  // Keeps a copy of the text, unchecked. Never fails.
  base::Status UnmarshalJSON(std::string_view text) {
    if (!union_) union_.emplace();
    union_->assign(text);
    return {};
  }
  bool operator==(const PlainOneOf&) const = default;

 protected:
  std::optional<std::string> union_;
};

// "commonName" of X509Fields: a static value or a device-metadata key,
// told apart only by which member is present.
class CertificateField : public PlainOneOf {
 public:
  static constexpr std::string_view kGoName = "v20231101.CertificateField";
  KESTRELON_ONEOF_VARIANT(CertificateFieldStatic)
  KESTRELON_ONEOF_VARIANT(CertificateFieldDeviceMetadata)
  bool operator==(const CertificateField&) const = default;
};

// "deviceTypeConfiguration" of DeviceCollection; "deviceType" selects the variant.
class DeviceCollection_DeviceTypeConfiguration : public PlainOneOf {  // NOLINT: the API's name
 public:
  static constexpr std::string_view kGoName = "v20231101.DeviceCollection_DeviceTypeConfiguration";
  KESTRELON_ONEOF_VARIANT(AwsVM)
  KESTRELON_ONEOF_VARIANT(AzureVM)
  KESTRELON_ONEOF_VARIANT(GcpVM)
  KESTRELON_ONEOF_VARIANT(Tpm)
  bool operator==(const DeviceCollection_DeviceTypeConfiguration&) const = default;
};

// "platformConfiguration" of NewPlatform; "platformType" selects the variant.
class NewPlatform_PlatformConfiguration : public PlainOneOf {  // NOLINT: the API's name
 public:
  static constexpr std::string_view kGoName = "v20231101.NewPlatform_PlatformConfiguration";
  KESTRELON_ONEOF_VARIANT(AwsPlatform)
  KESTRELON_ONEOF_VARIANT(AzurePlatform)
  KESTRELON_ONEOF_VARIANT(GcpPlatform)
  bool operator==(const NewPlatform_PlatformConfiguration&) const = default;
};

}  // namespace kestrelon::apiclient::v20231101
