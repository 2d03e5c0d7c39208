#include "provider/collection_instance/model.h"

#include "apiclient/v20231101/gojson.h"

namespace kestrelon::provider::collection_instance {

const tf::FieldTable<Model>& ModelFields() {
  static const tf::FieldTable<Model> t = {
      tf::Field("collection_slug", &Model::CollectionSlug),
      tf::Field("id", &Model::ID),
      tf::Field("data", &Model::Data),
      tf::Field("out_data", &Model::OutData),
      tf::Field("created_at", &Model::CreatedAt),
      tf::Field("updated_at", &Model::UpdatedAt),
  };
  return t;
}

api::PutCollectionInstanceJSONRequestBody toAPI(const Model& model, tf::Diagnostics& diags) {
  api::PutCollectionInstanceJSONRequestBody body;
  // Exact: a number a float64 cannot hold goes out as the user wrote it.
  auto parsed = api::ParseJSONExact(model.Data.ValueString());
  if (!parsed.ok()) {
    diags.AddAttributeError(tf::Path::Root("data"), "Parse Instance Data", parsed.error().message);
    return body;
  }
  body.Data = std::move(parsed.value());
  return body;
}

tf::Diagnostics fromAPI(const tf::Context& ctx, const std::string& slug, const api::CollectionInstance& reply,
                        const tf::AttributeGetter& getter, Model* model) {
  tf::Diagnostics diags;
  api::JSONWriter encoded;
  base::Status st = encoded.Value(reply.Data);
  if (!st.ok()) {
    diags.AddError("Marshal Instance Data", st.error().message);
    return diags;
  }

  Model m;
  m.CollectionSlug = tf::String::Of(slug);
  m.ID = tf::String::Of(reply.Id);
  m.OutData = tf::String::Of(encoded.Take());
  m.CreatedAt = tf::String::Of(reply.CreatedAt.FormatRFC3339());
  m.UpdatedAt = tf::String::Of(reply.UpdatedAt.FormatRFC3339());

  tf::String data;
  diags.Append(getter.GetAttribute(ctx, tf::Path::Root("data"), &data));
  m.Data = data.IsNull() ? m.OutData : data;
  *model = std::move(m);
  return diags;
}

}  // namespace kestrelon::provider::collection_instance
