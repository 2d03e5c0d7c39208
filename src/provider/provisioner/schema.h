// The attribute tree of "kestrelon_provisioner", shared by the resource and
// the data source, with its descriptions from the embedded API description.
#pragma once

#include <optional>

#include "tf/diagnostics.h"
#include "tf/schema.h"

namespace kestrelon::provider::provisioner {

enum class SchemaKind { kResource, kDataSource };

// The schema, or nullopt after adding "Parse Kestrelon OpenAPI schema" for
// the first component that cannot be described.
std::optional<tf::Schema> ProvisionerSchema(SchemaKind kind, tf::Diagnostics& diags);

}  // namespace kestrelon::provider::provisioner
