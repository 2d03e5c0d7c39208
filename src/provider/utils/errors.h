// Turning failures into texts: diagnostics into an error value, and the
// API's error body into the message shown to users.
#pragma once

#include <istream>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "tf/diagnostics.h"

namespace kestrelon::provider::utils {

// The first error-severity diagnostic as the error "<summary>: <detail>";
// warnings are skipped; nullopt when there is no error.
std::optional<base::Error> DiagnosticsToErr(const tf::Diagnostics& diags);

// The "message" of the API's error body ({"message": "..."}); the body itself
// when it is not such a JSON object (or "message" is not a text); the empty
// text when the member is missing. Never fails.
std::string APIErrorMsg(std::string_view body);
// The same for a body still to be read; a failed read gives
// "Failed to read Kestrelon API response".
std::string APIErrorMsg(std::istream& body);

}  // namespace kestrelon::provider::utils
