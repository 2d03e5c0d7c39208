// Small helpers shared by the mock API: identifiers, times, durations, JSON replies.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrelon::mockapi {

using Json = nlohmann::json;

// A random version-4 UUID in its lower-case 36-character form.
std::string NewUUID();
// n random bytes as lower-case hex.
std::string RandomHex(size_t n);
// Standard base64 with padding, and its inverse (nullopt on bad input).
std::string Base64Encode(std::string_view data);
std::optional<std::string> Base64Decode(std::string_view text);
std::string Hex(const unsigned char* data, size_t n);

// Current time as RFC 3339 in UTC with milliseconds, e.g. 2023-03-12T02:30:53.708Z.
std::string NowRFC3339Millis();

// Durations in the usual "1h30m" / "1.5s" / "300ms" notation, in nanoseconds.
std::optional<int64_t> ParseDuration(std::string_view text);
// The canonical form of a duration ("1h0m0s", "5m0s", "1.5s", "300ms", "0s").
std::string FormatDuration(int64_t nanos);

// Percent-decoding of one path segment or query component ("+" kept unless plus_is_space).
std::string PercentDecode(std::string_view text, bool plus_is_space = false);
// Splits an absolute raw path into percent-decoded segments ("/a/b%2Fc/" gives a, b/c and "").
std::vector<std::string> SplitPath(std::string_view raw_path);
// Compact JSON text; invalid UTF-8 (from percent-decoded paths, say) becomes U+FFFD.
// Numbers kept by ParseKeepingNumbers are written as they were received.
std::string Dump(const Json& value);
// Parses JSON text like Json::parse (nullopt when it is not valid), except
// that a number whose value a double would change (more digits than it
// holds, an integer beyond 64 bits) keeps its literal text, so that it is
// stored and answered exactly as sent, as the platform does.
std::optional<Json> ParseKeepingNumbers(const std::string& text);

bool IsEmail(const std::string& text);
// Lower-case letters, digits and hyphens; used for derived slugs.
std::string Slugify(const std::string& text);

}  // namespace kestrelon::mockapi
