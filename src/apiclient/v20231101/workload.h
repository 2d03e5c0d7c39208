// Workload: the one-of value of the workload operations. Its JSON form is one
// flat object holding the common members below and the members of its only
// variant, X509Fields (the certificate subject).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "apiclient/v20231101/records.h"

namespace kestrelon::apiclient::v20231101 {

class Workload {
 public:
  static constexpr std::string_view kGoName = "v20231101.Workload";

  std::optional<std::vector<std::string>> admin_emails;
  std::optional<EndpointCertificateInfo> certificate_info;
  std::string display_name;
  std::optional<EndpointHooks> hooks;
  std::optional<EndpointKeyInfo> key_info;
  std::optional<EndpointReloadInfo> reload_info;
  std::string slug;
  std::string workload_type;

  KESTRELON_ONEOF_VARIANT(X509Fields)

  base::Result<std::string> MarshalJSON() const;
  base::Status UnmarshalJSON(std::string_view text);

  const std::optional<std::string>& raw() const { return union_; }
  bool operator==(const Workload&) const = default;

 private:
  std::optional<std::string> union_;
};

// TextMember for a workload, which is no record: "slug" is its identifier.
inline std::optional<std::string> TextMember(const Workload& workload, std::string_view key) {
  if (key == "slug") return workload.slug;
  return std::nullopt;
}

}  // namespace kestrelon::apiclient::v20231101
