#include "provider/collection/model.h"

#include "provider/utils/optional.h"

namespace kestrelon::provider::collection {

const tf::FieldTable<Model>& ModelFields() {
  static const tf::FieldTable<Model> t = {
      tf::Field("slug", &Model::Slug),
      tf::Field("display_name", &Model::DisplayName),
      tf::Field("instance_count", &Model::InstanceCount),
      tf::Field("created_at", &Model::CreatedAt),
      tf::Field("updated_at", &Model::UpdatedAt),
      tf::Field("schema_uri", &Model::SchemaURI),
      tf::Field("id", &Model::ID),
  };
  return t;
}

api::NewCollection toAPINew(const Model& model) {
  api::NewCollection body;
  body.Slug = model.Slug.ValueString();
  if (!model.DisplayName.IsNull()) body.DisplayName = model.DisplayName.ValueString();
  if (!model.SchemaURI.IsNull()) body.SchemaURI = model.SchemaURI.ValueString();
  return body;
}

api::Collection toAPI(const Model& model) {
  api::Collection body;
  body.Slug = model.Slug.ValueString();
  body.DisplayName = model.DisplayName.ValueString();
  if (!model.SchemaURI.IsNull()) body.SchemaURI = model.SchemaURI.ValueString();
  return body;
}

tf::Diagnostics fromAPI(const tf::Context& ctx, const api::Collection& reply, const tf::AttributeGetter& state,
                        Model* model) {
  auto display_name = utils::ToOptionalString(ctx, reply.DisplayName, state, tf::Path::Root("display_name"));
  auto schema_uri = utils::ToOptionalString(ctx, reply.SchemaURI, state, tf::Path::Root("schema_uri"));

  Model m;
  m.DisplayName = display_name.value;
  m.SchemaURI = schema_uri.value;
  m.Slug = tf::String::Of(reply.Slug);
  m.ID = tf::String::Of(reply.Slug);
  m.InstanceCount = tf::Int64::Of(reply.InstanceCount);
  m.CreatedAt = tf::String::Of(reply.CreatedAt.FormatRFC3339());
  m.UpdatedAt = tf::String::Of(reply.UpdatedAt.FormatRFC3339());
  *model = std::move(m);

  tf::Diagnostics diags = display_name.diags;
  diags.Append(schema_uri.diags);
  return diags;
}

}  // namespace kestrelon::provider::collection
