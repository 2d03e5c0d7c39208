#include "provider/collection/model.h"

namespace kestrelon::provider::collection {

using namespace attributes;  // NOLINT(google-build-using-namespace): the table's flags

const Table& Attributes() {
  using C = api::Collection;
  static const Table t(
      "collection",
      {
          Table::Own("id", &Model::ID, "Internal use only", kComputed, kComputed),
          Table::Row("slug", &Model::Slug, &C::Slug, "slug", kRequired | kRequiresReplace, kRequired, kSend),
          Table::Row("display_name", &Model::DisplayName, &C::DisplayName, "displayName", kOptional, kComputed,
                     kSend | kKeepEmpty),
          Table::Row("schema_uri", &Model::SchemaURI, &C::SchemaURI, "schemaURI", kOptional, kOptional,
                     kSend | kKeepEmpty),
          Table::Row("instance_count", &Model::InstanceCount, &C::InstanceCount, "instanceCount", kComputed, kComputed),
          Table::Row("created_at", &Model::CreatedAt, &C::CreatedAt, "createdAt", kComputed | kUseStateForUnknown,
                     kComputed),
          Table::Row("updated_at", &Model::UpdatedAt, &C::UpdatedAt, "updatedAt", kComputed, kComputed),
      });
  return t;
}

Converted<api::Collection> ToApi(const Model& model) { return {Attributes().ToApi(model), {}}; }

Converted<api::NewCollection> ToApiNew(const Model& model) {
  api::NewCollection body;
  Put(model.Slug, &body.Slug);
  Put(model.DisplayName, &body.DisplayName);
  Put(model.SchemaURI, &body.SchemaURI);
  return {body, {}};
}

Converted<Model> FromApi(const api::Collection& reply, const Model& prior) {
  Model m = Attributes().FromApi(reply, prior);
  m.ID = tf::String::Of(reply.Slug);
  return {m, {}};
}

}  // namespace kestrelon::provider::collection
