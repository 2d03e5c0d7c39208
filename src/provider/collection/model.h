// The Terraform model of a collection, shared by the resource and the data
// source, and its conversions to and from the API records.
#pragma once

#include "apiclient/v20231101/records.h"
#include "tf/data.h"
#include "tf/diagnostics.h"
#include "tf/model.h"
#include "tf/value.h"

namespace kestrelon::provider::collection {

namespace api = kestrelon::apiclient::v20231101;

struct Model {
  tf::String Slug;
  tf::String DisplayName;
  tf::Int64 InstanceCount;
  tf::String CreatedAt;
  tf::String UpdatedAt;
  tf::String SchemaURI;
  tf::String ID;
};

const tf::FieldTable<Model>& ModelFields();

// The create body: "slug" always, the two optional texts only when set.
api::NewCollection toAPINew(const Model& model);

// The update body. The API takes a whole collection, so the members the
// platform owns go out empty (zero times, count 0) and it keeps its own.
api::Collection toAPI(const Model& model);

// The state for a reply; "display_name" and "schema_uri" keep the getter's
// null or empty value where the reply has none (getter: the plan in Create
// and Update, the prior state in Read, the configuration in the data
// source). The model is filled even when the diagnostics hold an error.
tf::Diagnostics fromAPI(const tf::Context& ctx, const api::Collection& reply, const tf::AttributeGetter& state,
                        Model* model);

}  // namespace kestrelon::provider::collection
