// The Terraform model of a collection instance, shared by the resource and
// the data source, and its conversions. "data" keeps the JSON text as the
// configuration wrote it; "out_data" is what the platform stored, encoded
// again in one canonical form, so layout differences never show as changes.
#pragma once

#include <string>

#include "apiclient/v20231101/records.h"
#include "tf/data.h"
#include "tf/diagnostics.h"
#include "tf/model.h"
#include "tf/value.h"

namespace kestrelon::provider::collection_instance {

namespace api = kestrelon::apiclient::v20231101;

struct Model {
  tf::String CollectionSlug;
  tf::String ID;
  tf::String Data;
  tf::String OutData;
  tf::String CreatedAt;
  tf::String UpdatedAt;
};

const tf::FieldTable<Model>& ModelFields();

// The put body: "data" parsed as JSON. A text that does not parse adds
// "Parse Instance Data" with the parser's message.
api::PutCollectionInstanceJSONRequestBody toAPI(const Model& model, tf::Diagnostics& diags);

// The state for a reply. "collection_slug" is `slug` (never the reply's);
// "out_data" the reply's data encoded again; "data" the getter's when it is
// not null, else "out_data" (after an import, or in the data source).
// Data that cannot be encoded again gives "Marshal Instance Data" and leaves
// *model untouched.
tf::Diagnostics fromAPI(const tf::Context& ctx, const std::string& slug, const api::CollectionInstance& reply,
                        const tf::AttributeGetter& getter, Model* model);

}  // namespace kestrelon::provider::collection_instance
