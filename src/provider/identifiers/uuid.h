// The textual forms of a UUID that the platform's identifiers may take.
#pragma once

#include <string_view>

namespace kestrelon::provider::identifiers {

// Whether the text is a UUID: the hyphenated 8-4-4-4-12 form, that form in
// braces or after "urn:uuid:" (in any case), or the 32 hex digits alone.
bool IsUUID(std::string_view text);

}  // namespace kestrelon::provider::identifiers
