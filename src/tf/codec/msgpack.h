// MessagePack DynamicValues as Terraform exchanges them: every value is
// decoded against (and encoded as) a known type; unknowns are extension 0,
// refined unknowns extension 12.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"
#include "tf/value.h"

namespace tf::codec {

// Decodes one msgpack value of `type`. Malformed or non-conforming input is
// an error (never a crash); trailing bytes are an error too.
base::Result<Value> DecodeMsgpack(std::string_view data, const Type& type);

// Encodes `v` as a value of `type`: objects carry every attribute of the
// type (nulls included); dynamic positions carry [type JSON, value].
std::string EncodeMsgpack(const Value& v, const Type& type);
inline std::string EncodeMsgpack(const Value& v) { return EncodeMsgpack(v, v.type()); }

}  // namespace tf::codec
