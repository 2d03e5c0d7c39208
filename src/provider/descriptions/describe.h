// Attribute descriptions taken from the embedded API description, so that the
// texts Terraform shows always match the API version the client speaks.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "base/result.h"

namespace kestrelon::provider::descriptions {

struct Description {
  // The schema component's own description.
  std::string description;
  // Property name as written in the API ("displayName") -> its description,
  // completed with the values the property allows.
  std::map<std::string, std::string> properties;

  // The text for `name`; empty when the component has no such property.
  const std::string& Prop(const std::string& name) const;
};

// Looks up the schema component `component`. Errors: the document's loading
// error, or "no schema found for %q in OpenAPI spec".
base::Result<Description> Describe(std::string_view component);

}  // namespace kestrelon::provider::descriptions
