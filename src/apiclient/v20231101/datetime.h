// A point in time as the API exchanges it: RFC 3339 text that keeps the zone
// offset it was written with, and Go's zero time (0001-01-01T00:00:00Z) for a
// value that was never set.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"

namespace kestrelon::apiclient::v20231101 {

struct Time {
  static constexpr std::string_view kGoName = "time.Time";
  static constexpr std::int64_t kZeroUnix = -62135596800;  // 0001-01-01T00:00:00Z

  std::int64_t unix_seconds = kZeroUnix;  // the instant, seconds since 1970 UTC
  std::int32_t nanos = 0;                 // 0..999999999
  std::int32_t offset_seconds = 0;        // zone offset east of UTC, kept from the text

  bool IsZero() const { return unix_seconds == kZeroUnix && nanos == 0; }
  // Same instant, whatever the offsets.
  bool Equal(const Time& o) const { return unix_seconds == o.unix_seconds && nanos == o.nanos; }
  bool operator==(const Time& o) const = default;

  static Time FromUnix(std::int64_t seconds, std::int32_t nanos = 0, std::int32_t offset_seconds = 0);
  // RFC 3339 with or without fractional seconds, "Z" or a numeric offset.
  static base::Result<Time> Parse(std::string_view text);
  // Whole seconds with the kept offset, "Z" for offset zero: 2023-11-01T10:00:00+02:00.
  std::string FormatRFC3339() const;
  // As FormatRFC3339 with the fraction Go's RFC3339Nano writes (trailing zeros dropped).
  std::string FormatRFC3339Nano() const;

  // Go's time.Time JSON forms: a quoted RFC3339Nano text; years outside
  // 0..9999 cannot be written. null decodes to no change.
  base::Result<std::string> MarshalJSON() const;
  base::Status UnmarshalJSON(std::string_view raw);
};

}  // namespace kestrelon::apiclient::v20231101
