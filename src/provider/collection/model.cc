/*
 * Holds the attribute table of a collection and the conversions built on it. Schemas, state reads
 * and writes, ToApi and most of FromApi are driven by the table, while the create body and "id"
 * are filled by hand.
 */
#include "provider/collection/model.h"

namespace kestrelon::provider::collection {

using namespace attributes;  // NOLINT(google-build-using-namespace): the table's flags

// In each row the first flag set is for the resource and the second for the data source: "slug"
// forces replacement only in the resource, and "display_name" is optional there but computed in
// the data source.
const Table& Attributes() {
  using C = api::Collection;
  static const Table kTable(
      "collection",
      {
          Table::Own("id", &Model::id, "Internal use only", kComputed, kComputed),
          Table::Row("slug", &Model::slug, &C::slug, "slug", kRequired | kRequiresReplace, kRequired, kSend),
          Table::Row("display_name", &Model::display_name, &C::display_name, "displayName", kOptional, kComputed,
                     kSend | kKeepEmpty),
          Table::Row("schema_uri", &Model::schema_uri, &C::schema_uri, "schemaURI", kOptional, kOptional,
                     kSend | kKeepEmpty),
          Table::Row("instance_count", &Model::instance_count, &C::instance_count, "instanceCount", kComputed,
                     kComputed),
          Table::Row("created_at", &Model::created_at, &C::created_at, "createdAt", kComputed | kUseStateForUnknown,
                     kComputed),
          Table::Row("updated_at", &Model::updated_at, &C::updated_at, "updatedAt", kComputed, kComputed),
      });
  return kTable;
}

Converted<api::Collection> ToApi(const Model& model) { return {Attributes().ToApi(model), {}}; }

// Lists its members by hand, so a new attribute that creation should send needs a line here
// besides its table row.
Converted<api::NewCollection> ToApiNew(const Model& model) {
  api::NewCollection body;
  Put(model.slug, &body.slug);
  Put(model.display_name, &body.display_name);
  Put(model.schema_uri, &body.schema_uri);
  return {body, {}};
}

Converted<Model> FromApi(const api::Collection& reply, const Model& prior) {
  Model m = Attributes().FromApi(reply, prior);
  // "id" has no member in the API record, so it mirrors the slug: a reply with slug "web" gives id
  // "web".
  m.id = tf::String::Of(reply.slug);
  return {m, {}};
}

}  // namespace kestrelon::provider::collection
