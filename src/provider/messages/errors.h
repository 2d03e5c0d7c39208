// Turning failures into texts: diagnostics into an error value, and the
// API's error body into the message shown to users.
#pragma once

#include <istream>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "base/text.h"
#include "tf/diagnostics.h"

namespace kestrelon::provider::messages {

// The first error-severity diagnostic as the error "<summary>: <detail>";
// warnings are skipped; nullopt when there is no error.
std::optional<base::Error> DiagnosticsToErr(const tf::Diagnostics& diags);

// The API message of a reply whose body could not be read whole.
inline constexpr std::string_view kReadResponseFailed = "Failed to read Kestrelon API response";

// The "message" of the API's error body ({"message": "..."}); the body itself
// when it is not such a JSON object (or "message" is not a text); the empty
// text when the member is missing. Never fails. The text is made safe for a
// terminal with TerminalSafe.
std::string APIErrorMsg(std::string_view body);
// The same for a body still to be read; a failed read gives
// "Failed to read Kestrelon API response".
std::string APIErrorMsg(std::istream& body);

// Longest server text (in bytes) that a diagnostic shows whole.
inline constexpr size_t kMaxServerTextBytes = base::kMaxShownBytes;

// base::TerminalSafe: control and invisible format characters escaped, cut
// at kMaxServerTextBytes with a note of how many bytes were left out. Every
// diagnostic passes through it again on its way to Terraform; calling it
// here keeps the API message short wherever else it goes.
std::string TerminalSafe(std::string_view text);

}  // namespace kestrelon::provider::messages
