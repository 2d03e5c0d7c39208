// The Terraform model of an attestation authority, shared by the resource
// and the data source, and its conversions to and from the API record.
#pragma once

#include "apiclient/v20231101/records.h"
#include "tf/data.h"
#include "tf/diagnostics.h"
#include "tf/model.h"
#include "tf/value.h"

namespace kestrelon::provider::attestation_authority {

namespace api = kestrelon::apiclient::v20231101;

struct Model {
  tf::String ID;
  tf::String Name;
  tf::String Root;
  tf::String Slug;
  tf::String AttestorIntermediates;
  tf::String AttestorRoots;
  tf::String CreatedAt;
};

const tf::FieldTable<Model>& ModelFields();

// The create body: only "name", "attestorRoots" and, when set,
// "attestorIntermediates"; what the platform assigns is left out.
api::AttestationAuthority toAPI(const Model& model);

// The state for a reply. Everything but "attestor_intermediates" is known;
// that one keeps the getter's null or empty value when the reply has none
// (getter: the plan in Create, the prior state in Read, the configuration
// in the data source).
tf::Diagnostics fromAPI(const tf::Context& ctx, const api::AttestationAuthority& reply,
                        const tf::AttributeGetter& getter, Model* model);

}  // namespace kestrelon::provider::attestation_authority
