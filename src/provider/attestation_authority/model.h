// The Terraform model of an attestation authority, shared by the resource
// and the data source: its attribute table and its conversions to and from
// the API record.
#pragma once

#include "apiclient/v20231101/records.h"
#include "provider/attributes/table.h"
#include "tf/value.h"

namespace kestrelon::provider::attestation_authority {

namespace api = kestrelon::apiclient::v20231101;

struct Model {
  tf::String id;
  tf::String name;
  tf::String root;
  tf::String slug;
  tf::String attestor_intermediates;
  tf::String attestor_roots;
  tf::String created_at;
};

using Table = attributes::Table<Model, api::AttestationAuthority>;
const Table& Attributes();

// The create body: only "name", "attestorRoots" and, when set,
// "attestorIntermediates"; what the platform assigns is left out.
attributes::Converted<api::AttestationAuthority> ToApi(const Model& model);

// The state for a reply. Everything but "attestor_intermediates" is known;
// that one keeps the prior null or empty value when the reply has none
// (prior: the plan in Create, the prior state in Read, the configuration in
// the data source).
attributes::Converted<Model> FromApi(const api::AttestationAuthority& reply, const Model& prior);

}  // namespace kestrelon::provider::attestation_authority
