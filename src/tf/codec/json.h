// JSON for DynamicValues (strict: unknown attributes are an error), for the
// saved state that UpgradeResourceState receives (lenient: unknown
// attributes are ignored at any depth) and for type constraints.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"
#include "tf/value.h"

namespace tf::codec {

// A type constraint such as "string" or ["object",{"a":["set","string"]}].
base::Result<Type> ParseTypeJSON(std::string_view json);

// A DynamicValue sent as JSON. Missing attributes become null; attributes
// the type does not have are an error.
base::Result<Value> DecodeJSON(std::string_view json, const Type& type);

// RawState.json: attributes the type does not have are skipped at any
// depth, missing ones become null; strings also accept numbers and bools,
// bools accept "true"/"false"/"1"/"0" and 1/0, numbers accept numeric strings.
base::Result<Value> DecodeRawStateJSON(std::string_view json, const Type& type);

// The JSON encoding (objects with every attribute, keys sorted). Unknown
// values cannot be written and are an error.
base::Result<std::string> EncodeJSON(const Value& v, const Type& type);

}  // namespace tf::codec
