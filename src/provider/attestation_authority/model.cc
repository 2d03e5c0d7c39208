#include "provider/attestation_authority/model.h"

#include "provider/utils/optional.h"

namespace kestrelon::provider::attestation_authority {

const tf::FieldTable<Model>& ModelFields() {
  static const tf::FieldTable<Model> t = {
      tf::Field("id", &Model::ID),
      tf::Field("name", &Model::Name),
      tf::Field("root", &Model::Root),
      tf::Field("slug", &Model::Slug),
      tf::Field("attestor_intermediates", &Model::AttestorIntermediates),
      tf::Field("attestor_roots", &Model::AttestorRoots),
      tf::Field("created_at", &Model::CreatedAt),
  };
  return t;
}

api::AttestationAuthority toAPI(const Model& model) {
  api::AttestationAuthority body;
  body.Name = model.Name.ValueString();
  body.AttestorRoots = model.AttestorRoots.ValueString();
  if (!model.AttestorIntermediates.IsNull()) body.AttestorIntermediates = model.AttestorIntermediates.ValueString();
  return body;
}

tf::Diagnostics fromAPI(const tf::Context& ctx, const api::AttestationAuthority& reply,
                        const tf::AttributeGetter& getter, Model* model) {
  Model m;
  m.ID = tf::String::Of(reply.Id.value_or(""));
  m.Root = tf::String::Of(reply.Root.value_or(""));
  m.Slug = tf::String::Of(reply.Slug.value_or(""));
  m.Name = tf::String::Of(reply.Name);
  m.AttestorRoots = tf::String::Of(reply.AttestorRoots);
  m.CreatedAt = tf::String::Of(reply.CreatedAt ? reply.CreatedAt->FormatRFC3339() : "");
  auto intermediates =
      utils::ToOptionalString(ctx, reply.AttestorIntermediates, getter, tf::Path::Root("attestor_intermediates"));
  m.AttestorIntermediates = intermediates.value;
  *model = std::move(m);
  return intermediates.diags;
}

}  // namespace kestrelon::provider::attestation_authority
