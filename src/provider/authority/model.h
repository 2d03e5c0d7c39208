// The Terraform model of an authority, shared by the resource and the data
// source: its attribute table (with the issuer blocks' own tables) and its
// conversions to and from the API records.
#pragma once

#include <optional>
#include <string>

#include "apiclient/v20231101/records.h"
#include "provider/attributes/table.h"
#include "tf/value.h"

namespace kestrelon::provider::authority {

namespace api = kestrelon::apiclient::v20231101;

struct DistinguishedNameModel {
  tf::String common_name;
  tf::String country;
  tf::String email_address;
  tf::String locality;
  tf::String organization;
  tf::String organizational_unit;
  tf::String postal_code;
  tf::String province;
  tf::String serial_number;
  tf::String street_address;
};

struct NameConstraintsModel {
  tf::Bool critical;
  tf::Set excluded_dns_domains;
  tf::Set excluded_email_addresses;
  tf::Set excluded_ip_ranges;
  tf::Set excluded_uri_domains;
  tf::Set permitted_dns_domains;
  tf::Set permitted_email_addresses;
  tf::Set permitted_ip_ranges;
  tf::Set permitted_uri_domains;
};

struct IssuerModel {
  tf::String name;
  tf::String duration;
  tf::String key_version;
  tf::Int64 max_path_length;
  std::optional<NameConstraintsModel> name_constraints;
  std::optional<DistinguishedNameModel> subject;
};

// The data source has no "subdomain" and no issuer blocks.
struct Model {
  tf::String id;
  tf::String name;
  tf::String type;
  tf::String subdomain;
  tf::String domain;
  tf::String fingerprint;
  tf::String root;
  tf::String created_at;
  tf::Bool active_revocation;
  tf::Set admin_emails;
  std::optional<IssuerModel> intermediate_issuer;
  std::optional<IssuerModel> root_issuer;
};

using Table = attributes::Table<Model, api::Authority>;
const Table& Attributes();

// The create body. An unknown "admin_emails" set cannot be sent: "Value
// Conversion Error", and no body.
attributes::Converted<api::NewAuthority> ToApi(const Model& model);

// The state for a reply (prior: the plan in Create, the prior state in Read,
// the configuration in the data source). The platform never returns the
// issuer blocks nor the subdomain, so those are the prior's; a null prior
// subdomain (after an import) is the domain's first label. "active_revocation"
// and "admin_emails" keep the prior null or empty value where the reply has
// none.
attributes::Converted<Model> FromApi(const api::Authority& reply, const Model& prior);

// The part of the domain before its first dot: the subdomain an imported
// authority was created with.
std::string SubdomainOf(const std::string& domain);

}  // namespace kestrelon::provider::authority
