/*
 * Compares two spellings of a JSON text or a duration by meaning. IsJSONEqual leaves the work to
 * the API client's JSON comparison, while IsDurationEqual runs ParseDuration on both sides and
 * compares nanoseconds. ParseDuration takes groups of number and unit from the front of one view,
 * which LeadingInt and LeadingFraction shorten as they read. It sums an unsigned magnitude and
 * applies the sign last.
 */
#include "provider/prior/equal.h"

#include <string>

#include "apiclient/v20231101/gojson.h"

namespace kestrelon::provider::prior {

namespace {

// One more than the largest int64, so that the most negative duration can be held before its sign
// is applied.
constexpr uint64_t kMaxMagnitude = uint64_t{1} << 63;  // |min int64|

// Digits at the front of s; nullopt when the number exceeds 1<<63.
std::optional<uint64_t> LeadingInt(std::string_view& s) {
  uint64_t x = 0;
  size_t i = 0;
  for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
    // Tested before multiplying: x * 10 plus a digit then still fits in 64 unsigned bits, and the
    // exact limit is tested after.
    if (x > kMaxMagnitude / 10) return std::nullopt;
    x = x * 10 + static_cast<uint64_t>(s[i] - '0');
    if (x > kMaxMagnitude) return std::nullopt;
  }
  s.remove_prefix(i);
  return x;
}

// Fraction digits at the front of s, as value / scale; digits beyond what
// fits are consumed and dropped.
void LeadingFraction(std::string_view& s, uint64_t* x, double* scale) {
  *x = 0;
  *scale = 1;
  bool overflow = false;
  size_t i = 0;
  for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
    // Dropped digits change neither x nor scale, which keeps their ratio right, yet they are still
    // counted in i so that the unit comes next.
    if (overflow) continue;
    if (*x > (kMaxMagnitude - 1) / 10) {
      overflow = true;
      continue;
    }
    const uint64_t y = *x * 10 + static_cast<uint64_t>(s[i] - '0');
    if (y > kMaxMagnitude) {
      overflow = true;
      continue;
    }
    *x = y;
    *scale *= 10;
  }
  s.remove_prefix(i);
}

std::optional<uint64_t> UnitNanos(std::string_view u) {
  if (u == "ns") return 1;
  if (u == "us" || u == "\xc2\xb5s" || u == "\xce\xbcs") return 1000;
  if (u == "ms") return 1000000;
  if (u == "s") return 1000000000;
  if (u == "m") return uint64_t{60} * 1000000000;
  if (u == "h") return uint64_t{3600} * 1000000000;
  return std::nullopt;
}

}  // namespace

std::optional<int64_t> ParseDuration(std::string_view s) {
  bool neg = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  // Zero may stand without a unit, also as "-0" or "+0" since the sign is gone by now; "00" is
  // refused for its missing unit.
  if (s == "0") return 0;
  if (s.empty()) return std::nullopt;
  uint64_t d = 0;
  while (!s.empty()) {
    if (!(s[0] == '.' || (s[0] >= '0' && s[0] <= '9'))) return std::nullopt;
    const size_t before = s.size();
    auto v = LeadingInt(s);
    if (!v) return std::nullopt;
    // The change in length tells whether digits were read, which a value of 0 cannot. So ".5s" and
    // "1.s" parse, but ".s" does not.
    const bool pre = before != s.size();
    uint64_t f = 0;
    double scale = 1;
    bool post = false;
    if (!s.empty() && s[0] == '.') {
      s.remove_prefix(1);
      const size_t at = s.size();
      LeadingFraction(s, &f, &scale);
      post = at != s.size();
    }
    if (!pre && !post) return std::nullopt;
    // The unit runs to the next digit or dot, which is how "1h30m" splits into two groups.
    size_t i = 0;
    while (i < s.size() && s[i] != '.' && !(s[i] >= '0' && s[i] <= '9')) ++i;
    if (i == 0) return std::nullopt;  // missing unit
    auto unit = UnitNanos(s.substr(0, i));
    s.remove_prefix(i);
    if (!unit) return std::nullopt;
    // Division keeps the product below from wrapping.
    if (*v > kMaxMagnitude / *unit) return std::nullopt;
    *v *= *unit;
    // For "1.5h", v is 3600000000000, f is 5 and scale is 10, so 1800000000000 is added, 90
    // minutes in all.
    if (f > 0) {
      // A double keeps fractions of hours exact to the nanosecond.
      *v += static_cast<uint64_t>(static_cast<double>(f) * (static_cast<double>(*unit) / scale));
      if (*v > kMaxMagnitude) return std::nullopt;
    }
    if (*v > kMaxMagnitude - d) return std::nullopt;  // checked before adding: no wrap
    d += *v;
  }
  if (neg) return static_cast<int64_t>(0 - d);  // 1<<63 wraps to the minimum
  // The positive range ends one lower: "-9223372036854775808ns" parses, the same text without its
  // sign does not.
  if (d > kMaxMagnitude - 1) return std::nullopt;
  return static_cast<int64_t>(d);
}

bool IsJSONEqual(std::string_view a, std::string_view b) {
  if (a == b) return true;
  return apiclient::v20231101::JSONTextEqual(a, b);
}

bool IsDurationEqual(std::string_view a, std::string_view b) {
  if (a == b) return true;
  auto da = ParseDuration(a);
  if (!da) return false;
  auto db = ParseDuration(b);
  return db && *da == *db;
}

}  // namespace kestrelon::provider::prior
