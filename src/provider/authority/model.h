// Terraform models of an authority and its issuer settings, and their
// conversions into the API's records.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "apiclient/v20231101/records.h"
#include "tf/data.h"
#include "tf/diagnostics.h"
#include "tf/model.h"
#include "tf/path.h"
#include "tf/value.h"

namespace kestrelon::provider::authority {

namespace api = kestrelon::apiclient::v20231101;

// A record converted from a model, with the diagnostics of converting it.
template <class R>
struct Converted {
  std::optional<R> value;  // absent for an absent model, or after an error
  tf::Diagnostics diags;
};

struct DistinguishedNameModel {
  tf::String CommonName;
  tf::String Country;
  tf::String EmailAddress;
  tf::String Locality;
  tf::String Organization;
  tf::String OrganizationalUnit;
  tf::String PostalCode;
  tf::String Province;
  tf::String SerialNumber;
  tf::String StreetAddress;

  api::DistinguishedName AsAPI() const;
};

struct NameConstraintsModel {
  tf::Bool Critical;
  tf::Set ExcludedDNSDomains;
  tf::Set ExcludedEmailAddresses;
  tf::Set ExcludedIPRanges;
  tf::Set ExcludedURIDomains;
  tf::Set PermittedDNSDomains;
  tf::Set PermittedEmailAddresses;
  tf::Set PermittedIPRanges;
  tf::Set PermittedURIDomains;

  Converted<api::NameConstraints> AsAPI(const tf::Context& ctx) const;
};

struct X509IssuerModel {
  tf::String Name;
  tf::String Duration;
  tf::String KeyVersion;
  tf::Int64 MaxPathLength;
  std::optional<NameConstraintsModel> NameConstraints;
  std::optional<DistinguishedNameModel> Subject;

  Converted<api::X509Issuer> AsAPI(const tf::Context& ctx) const;
};

struct ResourceModel {
  tf::String ID;
  tf::String Name;
  tf::String Type;
  tf::String Subdomain;
  tf::String Domain;
  tf::String Fingerprint;
  tf::String Root;
  tf::String CreatedAt;
  tf::Bool ActiveRevocation;
  tf::Set AdminEmails;
  std::optional<X509IssuerModel> IntermediateIssuer;
  std::optional<X509IssuerModel> RootIssuer;
};

struct DataModel {
  tf::String ID;
  tf::String Name;
  tf::String Type;
  tf::String Domain;
  tf::String Fingerprint;
  tf::String Root;
  tf::String CreatedAt;
  tf::Bool ActiveRevocation;
  tf::Set AdminEmails;
};

// A null block is an absent model: nothing to send and nothing to report.
template <class M>
auto AsAPI(const tf::Context& ctx, const std::optional<M>& model) -> decltype(model->AsAPI(ctx)) {
  if (!model) return {};
  return model->AsAPI(ctx);
}

const tf::FieldTable<DistinguishedNameModel>& DistinguishedNameModelFields();
const tf::FieldTable<NameConstraintsModel>& NameConstraintsModelFields();
const tf::FieldTable<X509IssuerModel>& X509IssuerModelFields();
const tf::FieldTable<ResourceModel>& ResourceModelFields();
const tf::FieldTable<DataModel>& DataModelFields();

// The texts of a set of strings. A null set gives an absent list; an unknown
// set, or one holding unknown elements, cannot be sent and is an error.
std::optional<std::vector<std::string>> SetToStrings(const tf::Set& set, tf::Diagnostics& diags);

// The request body of the create call; its diagnostics are those of
// converting the admin e-mails and the two issuer blocks.
Converted<api::NewAuthority> toAPI(const tf::Context& ctx, const ResourceModel& model);

// The part of the domain before its first dot: the subdomain an imported
// authority was created with.
std::string SubdomainOf(const std::string& domain);

// The computed texts every reply refreshes ("domain", "fingerprint", "root",
// "created_at"), all known: a reply without a fingerprint or root gives the
// empty text, so the state never flips between null and empty.
void setComputed(const api::Authority& reply, ResourceModel& model);

// The resource's state after a read, keeping what the API never returns
// (issuers, subdomain) and, where the reply is empty, the prior value.
tf::Diagnostics fromAPI(const tf::Context& ctx, const api::Authority& reply, const tf::AttributeGetter& priorState,
                        ResourceModel& model);

// The data source's state: every computed attribute known, whatever the
// reply leaves out; "id" stays as configured.
tf::Diagnostics fromAPI(const api::Authority& reply, DataModel& model);

}  // namespace kestrelon::provider::authority
