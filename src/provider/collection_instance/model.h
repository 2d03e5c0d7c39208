// The Terraform model of a collection instance, shared by the resource and
// the data source: its attribute table and its conversions. "data" keeps the
// JSON text as the configuration wrote it; "out_data" is what the platform
// stored, encoded again in one canonical form, so layout differences never
// show as changes.
#pragma once

#include "apiclient/v20231101/records.h"
#include "provider/attributes/table.h"
#include "tf/value.h"

namespace kestrelon::provider::collection_instance {

namespace api = kestrelon::apiclient::v20231101;

struct Model {
  tf::String collection_slug;
  tf::String id;
  tf::String data;
  tf::String out_data;
  tf::String created_at;
  tf::String updated_at;
};

using Table = attributes::Table<Model, api::CollectionInstance>;
const Table& Attributes();

// The put body: "data" parsed as JSON. A text that does not parse adds
// "Parse Instance Data" with the parser's message.
attributes::Converted<api::PutCollectionInstanceJSONRequestBody> ToApi(const Model& model);

// The state for a reply. "collection_slug" is the prior's (never the
// reply's); "out_data" the reply's data encoded again; "data" the prior's
// when it is not null, else "out_data" (after an import, or in the data
// source). Data that cannot be encoded again gives "Marshal Instance Data".
attributes::Converted<Model> FromApi(const api::CollectionInstance& reply, const Model& prior);

}  // namespace kestrelon::provider::collection_instance
