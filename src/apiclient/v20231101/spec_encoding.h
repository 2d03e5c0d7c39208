// How the API description is embedded: base64 pieces of a gzip stream. The
// two decoders read these exactly as Go's StdEncoding and gzip reader do, and
// their errors say so in Go's words.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"

namespace kestrelon::apiclient::v20231101::internal {

// Standard base64 with "=" padding; line breaks are skipped, anything else
// outside the alphabet is an error at its offset.
base::Result<std::string> SpecBase64Decode(std::string_view in);

// One whole gzip stream.
base::Result<std::string> SpecGunzip(std::string_view in);

}  // namespace kestrelon::apiclient::v20231101::internal
