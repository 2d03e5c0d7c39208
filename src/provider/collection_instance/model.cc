#include "provider/collection_instance/model.h"

#include "apiclient/v20231101/gojson.h"
#include "provider/prior/equal.h"

namespace kestrelon::provider::collection_instance {

using namespace attributes;  // NOLINT(google-build-using-namespace): the table's flags

namespace {

constexpr const char* kSlugNote =
    "\nThe collection will be created implicitly if it does not exist.\n"
    "If creating this collection with a kestrelon_collection resource in the same config you MUST use depends_on "
    "to avoid race conditions.";
constexpr const char* kOutData =
    "The instance data stored after any modifications made server-side. If the instance belongs to a device "
    "collection a host ID attribute will be added to the data.";

}  // namespace

const Table& Attributes() {
  using C = api::CollectionInstance;
  static const Table t(
      "collectionInstance",
      {
          Table::Row("id", &Model::ID, &C::Id, "id", kRequired | kRequiresReplace, kRequired),
          Table::Own("collection_slug", &Model::CollectionSlug, "", kRequired | kRequiresReplace, kRequired)
              .DescribedBy("collectionSlug")
              .Note(kSlugNote)
              .DataSourceText("The slug of the collection this instance belongs to"),
          Table::Own("data", &Model::Data, "", kRequired, kComputed)
              .DescribedBy("data")
              .SemanticEquality(prior::kJSONEquality),
          Table::Own("out_data", &Model::OutData, kOutData, kComputed, kComputed).DataSourceDescribedBy("data"),
          Table::Row("created_at", &Model::CreatedAt, &C::CreatedAt, "createdAt", kComputed | kUseStateForUnknown,
                     kComputed),
          Table::Row("updated_at", &Model::UpdatedAt, &C::UpdatedAt, "updatedAt", kComputed, kComputed),
      });
  return t;
}

Converted<api::PutCollectionInstanceJSONRequestBody> ToApi(const Model& model) {
  Converted<api::PutCollectionInstanceJSONRequestBody> out;
  // Exact: a number a float64 cannot hold goes out as the user wrote it.
  auto parsed = api::ParseJSONExact(model.Data.ValueString());
  if (!parsed.ok()) {
    out.diags.AddAttributeError(tf::Path::Root("data"), "Parse Instance Data", parsed.error().message);
    return out;
  }
  out.value.Data = std::move(parsed.value());
  return out;
}

Converted<Model> FromApi(const api::CollectionInstance& reply, const Model& prior) {
  Converted<Model> out;
  api::JSONWriter encoded;
  base::Status st = encoded.Value(reply.Data);
  if (!st.ok()) {
    out.diags.AddError("Marshal Instance Data", st.error().message);
    return out;
  }
  Model& m = out.value = Attributes().FromApi(reply, prior);
  m.CollectionSlug = tf::String::Of(prior.CollectionSlug.ValueString());
  m.OutData = tf::String::Of(encoded.Take());
  m.Data = prior.Data.IsNull() ? m.OutData : prior.Data;
  return out;
}

}  // namespace kestrelon::provider::collection_instance
