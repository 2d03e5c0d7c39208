// The Terraform model of a collection, shared by the resource and the data
// source: its attribute table and its conversions to and from the API records.
#pragma once

#include "apiclient/v20231101/records.h"
#include "provider/attributes/table.h"
#include "tf/value.h"

namespace kestrelon::provider::collection {

namespace api = kestrelon::apiclient::v20231101;

struct Model {
  tf::String slug;
  tf::String display_name;
  tf::Int64 instance_count;
  tf::String created_at;
  tf::String updated_at;
  tf::String schema_uri;
  tf::String id;
};

using Table = attributes::Table<Model, api::Collection>;
const Table& Attributes();

// The update body. The API takes a whole collection, so the members the
// platform owns go out empty (zero times, count 0) and it keeps its own.
attributes::Converted<api::Collection> ToApi(const Model& model);

// The create body: "slug" always, the two optional texts only when set.
attributes::Converted<api::NewCollection> ToApiNew(const Model& model);

// The state for a reply; "display_name" and "schema_uri" keep the prior
// null or empty value where the reply has none (prior: the plan in Create
// and Update, the prior state in Read, the configuration in the data source).
attributes::Converted<Model> FromApi(const api::Collection& reply, const Model& prior);

}  // namespace kestrelon::provider::collection
