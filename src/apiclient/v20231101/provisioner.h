// Provisioner: the one-of value of the provisioner operations. Its JSON form
// is one flat object holding the common members below and the members of
// one variant record, chosen by the caller through Type (FromX / AsX).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "apiclient/v20231101/records.h"

namespace kestrelon::apiclient::v20231101 {

class Provisioner {
 public:
  static constexpr std::string_view kGoName = "v20231101.Provisioner";

  std::optional<ProvisionerClaims> claims;
  std::optional<Time> created_at;
  std::optional<std::string> id;
  std::string name;
  std::optional<ProvisionerOptions> options;
  ProvisionerType type;

  KESTRELON_ONEOF_VARIANT(OidcProvisioner)
  KESTRELON_ONEOF_VARIANT(JwkProvisioner)
  KESTRELON_ONEOF_VARIANT(AcmeProvisioner)
  KESTRELON_ONEOF_VARIANT(AcmeAttestationProvisioner)
  KESTRELON_ONEOF_VARIANT(X5cProvisioner)
  KESTRELON_ONEOF_VARIANT(AwsProvisioner)
  KESTRELON_ONEOF_VARIANT(GcpProvisioner)
  KESTRELON_ONEOF_VARIANT(AzureProvisioner)
  KESTRELON_ONEOF_VARIANT(ScepProvisioner)

  // The variant's members with the common fields laid over them, keys sorted.
  base::Result<std::string> MarshalJSON() const;
  // Keeps the whole text as the variant and reads the common members present.
  base::Status UnmarshalJSON(std::string_view text);

  const std::optional<std::string>& raw() const { return union_; }
  bool operator==(const Provisioner&) const = default;

 private:
  std::optional<std::string> union_;
};

// TextMember for a provisioner, which is no record: "id" and "name" identify it.
inline std::optional<std::string> TextMember(const Provisioner& provisioner, std::string_view key) {
  if (key == "id") return provisioner.id;
  if (key == "name") return provisioner.name;
  return std::nullopt;
}

}  // namespace kestrelon::apiclient::v20231101
