/*
 * Gives equal decimal numbers one spelling: 1.50, 15e-1 and +1.5 all become 1.5. The digits are
 * gathered without the point, whose position is counted apart, so an exponent only moves that
 * count. Malformed or oversized text gives nullopt.
 */
#include <cstdint>

#include "tf/value.h"

namespace tf {

// ---- Numbers -------------------------------------------------------------

std::optional<std::string> CanonicalDecimal(std::string_view t) {
  // Limits digits, exponent and final point position alike; otherwise a short text such as
  // 1e999999999 would expand into a huge string.
  constexpr size_t kMaxDigits = 4096;
  if (t == "Inf" || t == "+Inf") return std::string("Inf");
  if (t == "-Inf") return std::string("-Inf");
  size_t i = 0;
  bool neg = false;
  if (i < t.size() && (t[i] == '-' || t[i] == '+')) neg = t[i++] == '-';
  std::string digits;  // all significant digits, integer part then fraction
  int64_t point = 0;   // digits before the decimal point
  bool any = false;
  while (i < t.size() && t[i] >= '0' && t[i] <= '9') {
    digits += t[i++];
    point++;
    any = true;
    if (digits.size() > kMaxDigits) return std::nullopt;
  }
  if (i < t.size() && t[i] == '.') {
    i++;
    bool frac = false;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') {
      digits += t[i++];
      frac = any = true;
      if (digits.size() > kMaxDigits) return std::nullopt;
    }
    // Accepts "5." and ".5" but not a lone point.
    if (!frac && point == 0) return std::nullopt;
  }
  if (!any) return std::nullopt;
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    i++;
    bool eneg = false;
    if (i < t.size() && (t[i] == '-' || t[i] == '+')) eneg = t[i++] == '-';
    if (i >= t.size()) return std::nullopt;
    int64_t e = 0;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') {
      e = e * 10 + (t[i++] - '0');
      // Checking after each digit also keeps e from overflowing.
      if (e > static_cast<int64_t>(kMaxDigits)) return std::nullopt;
    }
    point += eneg ? -e : e;
  }
  if (i != t.size()) return std::nullopt;
  // Strip leading zeros (moving the point) and trailing zeros.
  size_t lead = 0;
  while (lead < digits.size() && digits[lead] == '0') lead++;
  digits.erase(0, lead);
  // For 0.05 the digits 005 with point 1 become 5 with point -1, written below as "0.", one zero
  // and 5.
  point -= static_cast<int64_t>(lead);
  while (!digits.empty() && digits.back() == '0') digits.pop_back();
  // The sign is dropped too, so -0.0 gives 0.
  if (digits.empty()) return std::string("0");
  if (point > static_cast<int64_t>(kMaxDigits) || point < -static_cast<int64_t>(kMaxDigits)) return std::nullopt;
  std::string out = neg ? "-" : "";
  int64_t n = static_cast<int64_t>(digits.size());
  if (point <= 0) {
    out += "0.";
    out.append(static_cast<size_t>(-point), '0');
    out += digits;
  } else if (point >= n) {
    out += digits;
    out.append(static_cast<size_t>(point - n), '0');
  } else {
    out += digits.substr(0, static_cast<size_t>(point));
    out += '.';
    out += digits.substr(static_cast<size_t>(point));
  }
  return out;
}

}  // namespace tf
