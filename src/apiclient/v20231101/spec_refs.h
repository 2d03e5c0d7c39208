// Resolving the "$ref" nodes of an API description into one tree.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "apiclient/v20231101/spec.h"
#include "base/result.h"

namespace kestrelon::apiclient::v20231101::internal {

// Go's path.Clean: removes ".", "..", and doubled slashes.
std::string CleanPath(const std::string& p);

// Replaces every {"$ref": ...} node of `doc` by a resolved copy of its target
// in `root` (an untouched copy of the document, so that resolving one node
// never sees another half-resolved) or, for a reference with a location,
// in the document `external` returns for it.
base::Status ResolveRefs(const nlohmann::ordered_json& root, const ExternalRefReader& external,
                         nlohmann::ordered_json& doc);

}  // namespace kestrelon::apiclient::v20231101::internal
