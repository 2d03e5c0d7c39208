/*
 * Holds the attribute table of a collection instance and the two conversions built on it. The
 * table ties id and the two timestamps to members of the API reply; collection_slug, data and
 * out_data have no such member, so the conversions handle them by hand. Both conversions report
 * failure in the returned diagnostics, which callers test before they use the value.
 */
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
  // Built on the first call and shared afterwards. In each row the first flags are the resource's
  // and the second the data source's: data is required in the one and computed in the other.
  static const Table kTable(
      "collectionInstance",
      {
          Table::Row("id", &Model::id, &C::id, "id", kRequired | kRequiresReplace, kRequired),
          Table::Own("collection_slug", &Model::collection_slug, "", kRequired | kRequiresReplace, kRequired)
              .DescribedBy("collectionSlug")
              .Note(kSlugNote)
              .DataSourceText("The slug of the collection this instance belongs to"),
          Table::Own("data", &Model::data, "", kRequired, kComputed)
              .DescribedBy("data")
              .SemanticEquality(prior::kJSONEquality),
          Table::Own("out_data", &Model::out_data, kOutData, kComputed, kComputed).DataSourceDescribedBy("data"),
          Table::Row("created_at", &Model::created_at, &C::created_at, "createdAt", kComputed | kUseStateForUnknown,
                     kComputed),
          Table::Row("updated_at", &Model::updated_at, &C::updated_at, "updatedAt", kComputed, kComputed),
      });
  return kTable;
}

Converted<api::PutCollectionInstanceJSONRequestBody> ToApi(const Model& model) {
  Converted<api::PutCollectionInstanceJSONRequestBody> out;
  // Exact: a number a float64 cannot hold goes out as the user wrote it.
  auto parsed = api::ParseJSONExact(model.data.ValueString());
  if (!parsed.ok()) {
    out.diags.AddAttributeError(tf::Path::Root("data"), "Parse Instance Data", parsed.error().message);
    return out;
  }
  out.value.data = std::move(parsed.value());
  return out;
}

Converted<Model> FromApi(const api::CollectionInstance& reply, const Model& prior) {
  Converted<Model> out;
  api::JSONWriter encoded;
  // Encoding comes first, so that a failure returns before any of the model is filled.
  base::Status st = encoded.Value(reply.data);
  if (!st.ok()) {
    out.diags.AddError("Marshal Instance Data", st.error().message);
    return out;
  }
  // m refers to out.value itself, so the assignments below replace what the table's conversion
  // left in those members.
  Model& m = out.value = Attributes().FromApi(reply, prior);
  m.collection_slug = tf::String::Of(prior.collection_slug.ValueString());
  m.out_data = tf::String::Of(encoded.Take());
  // Reads m.out_data, so it must follow the line above. With a null prior both members hold the
  // encoded reply; a prior of { "a": 1 } keeps its own spacing.
  m.data = prior.data.IsNull() ? m.out_data : prior.data;
  return out;
}

}  // namespace kestrelon::provider::collection_instance
