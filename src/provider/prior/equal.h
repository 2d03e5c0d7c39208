// Comparisons for values that have several written forms of one meaning:
// JSON texts and duration texts. Used with ToEqualString so that the state
// keeps the user's spelling when the API answers with an equal one.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "tf/schema.h"

namespace kestrelon::provider::prior {

// True for identical texts, else when both decode as JSON and the values are
// deeply equal (member order and blanks do not matter; numbers compare by
// their double value, so 1 equals 1.0). A text that does not decode equals
// only itself.
bool IsJSONEqual(std::string_view a, std::string_view b);

// True for identical texts, else when both parse as durations of the same
// length at nanosecond resolution (1h equals 60m and 3600s).
bool IsDurationEqual(std::string_view a, std::string_view b);

// Go's time.ParseDuration: an optional sign, then one or more decimal numbers
// (fractions allowed) each with a unit "ns", "us", "µs" (U+00B5 or U+03BC),
// "ms", "s", "m" or "h"; "0" alone is zero. Nanoseconds; nullopt when the
// text does not parse or the length does not fit in 64 bits.
std::optional<int64_t> ParseDuration(std::string_view s);

// The attribute equalities these give, for schemas: the plan does not
// replace, and an update calls nothing, for a new spelling of one value.
inline const tf::Equality kDurationEquality = tf::Equality::Text(IsDurationEqual);
inline const tf::Equality kJSONEquality = tf::Equality::Text(IsJSONEqual);

}  // namespace kestrelon::provider::prior
