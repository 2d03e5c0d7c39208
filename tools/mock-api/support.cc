/*
 * Turns values into text and back for the mock server: random identifiers, hex and Base64,
 * timestamps, durations, URL paths, JSON and slugs. The functions share no mutable state, so they
 * need no call order. ParseKeepingNumbers and Dump form a pair: the first hides a number that a
 * double would alter inside a marked string, the second writes that literal back bare. Base64,
 * duration and JSON parsing report bad input as nullopt, PercentDecode passes malformed escapes
 * through, and a failing random generator throws.
 */
#include "support.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <chrono>
#include <cmath>
#include <ctime>
#include <regex>
#include <stdexcept>

namespace kestrelon::mockapi {

namespace {

void RandomBytes(unsigned char* out, size_t n) {
  // Throwing here keeps a buffer that was never filled from becoming an identifier.
  if (RAND_bytes(out, static_cast<int>(n)) != 1) throw std::runtime_error("RAND_bytes failed");
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string Hex(const unsigned char* data, size_t n) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  out.reserve(n * 2);
  for (size_t i = 0; i < n; ++i) {
    out.push_back(digits[data[i] >> 4]);
    out.push_back(digits[data[i] & 0xf]);
  }
  return out;
}

std::string NewUUID() {
  unsigned char b[16];
  RandomBytes(b, sizeof b);
  // These two lines set the UUID version 4 and variant bits and leave the rest random: a byte 6 of
  // 0xc7 becomes 0x47, and byte 8 always starts with hex digit 8, 9, a or b.
  b[6] = (b[6] & 0x0f) | 0x40;
  b[8] = (b[8] & 0x3f) | 0x80;
  std::string h = Hex(b, sizeof b);
  return h.substr(0, 8) + "-" + h.substr(8, 4) + "-" + h.substr(12, 4) + "-" + h.substr(16, 4) + "-" + h.substr(20);
}

// n counts random bytes, so the text has 2 * n characters.
std::string RandomHex(size_t n) {
  std::vector<unsigned char> b(n);
  RandomBytes(b.data(), n);
  return Hex(b.data(), n);
}

std::string Base64Encode(std::string_view data) {
  // Four characters per started group of three bytes, plus one for the NUL that EVP_EncodeBlock
  // appends. Five bytes need 8 + 1; the resize below drops the NUL.
  std::string out(4 * ((data.size() + 2) / 3) + 1, '\0');
  int len = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                            reinterpret_cast<const unsigned char*>(data.data()), static_cast<int>(data.size()));
  out.resize(len);
  return out;
}

std::optional<std::string> Base64Decode(std::string_view text) {
  // Length and alphabet are checked first because EVP_DecodeBlock itself tolerates surrounding
  // whitespace.
  if (text.size() % 4 != 0) return std::nullopt;
  for (char c : text) {
    if (!(isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '/' || c == '=')) return std::nullopt;
  }
  std::string out(text.size() / 4 * 3 + 1, '\0');
  int len = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                            reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  if (len < 0) return std::nullopt;
  // EVP_DecodeBlock counts the padding as zero bytes; drop them again.
  size_t pad = 0;
  if (!text.empty() && text.back() == '=') pad++;
  if (text.size() > 1 && text[text.size() - 2] == '=') pad++;
  // "TQ==" decodes to three bytes with two of them padding, which leaves one.
  out.resize(len - pad);
  return out;
}

std::string NowRFC3339Millis() {
  auto now = std::chrono::system_clock::now();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
  std::time_t secs = static_cast<std::time_t>(ms / 1000);
  std::tm tm{};
  // UTC, as the trailing Z promises. Seconds and milliseconds come from the same clock reading, so
  // they cannot disagree at a second boundary.
  gmtime_r(&secs, &tm);
  char buf[40];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
  char out[48];
  std::snprintf(out, sizeof out, "%s.%03dZ", buf, static_cast<int>(ms % 1000));
  return out;
}

// Sums number and unit pairs in nanoseconds, with one optional sign for the whole text: "1.5h30m"
// is 5400e9 + 1800e9 = 7200e9. Empty text, a missing digit or an unknown unit gives nullopt.
std::optional<int64_t> ParseDuration(std::string_view s) {
  bool neg = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  // Zero is the one number accepted without a unit; "5" fails below because no unit matches.
  if (s == "0") return 0;
  if (s.empty()) return std::nullopt;
  long double total = 0;
  while (!s.empty()) {
    size_t i = 0;
    long double value = 0;
    bool digits = false;
    while (i < s.size() && isdigit(static_cast<unsigned char>(s[i]))) {
      value = value * 10 + (s[i] - '0');
      ++i;
      digits = true;
    }
    if (i < s.size() && s[i] == '.') {
      ++i;
      long double scale = 0.1L;
      while (i < s.size() && isdigit(static_cast<unsigned char>(s[i]))) {
        value += (s[i] - '0') * scale;
        scale /= 10;
        ++i;
        digits = true;
      }
    }
    // Digits on one side of the point are enough: ".5s" and "1.s" pass, ".s" does not.
    if (!digits) return std::nullopt;
    s.remove_prefix(i);
    // Microseconds may be spelled "us" or, in UTF-8, with the micro sign U+00B5 or the Greek mu
    // U+03BC.
    bool found = false;
    // Two-letter units first so "ms" is not read as "m" followed by "s".
    for (auto& [name, factor] : {std::pair<std::string_view, long double>{"ns", 1},
                                 {"us", 1e3L},
                                 {"\xc2\xb5s", 1e3L},
                                 {"\xce\xbcs", 1e3L},
                                 {"ms", 1e6L}}) {
      if (s.substr(0, name.size()) == name) {
        total += value * factor;
        s.remove_prefix(name.size());
        found = true;
        break;
      }
    }
    if (!found) {
      for (auto& [name, factor] : {std::pair<std::string_view, long double>{"s", 1e9L}, {"m", 60e9L}, {"h", 3600e9L}}) {
        if (s.substr(0, name.size()) == name) {
          total += value * factor;
          s.remove_prefix(name.size());
          found = true;
          break;
        }
      }
    }
    if (!found) return std::nullopt;
    // The limit lies just under 2^63 (about 9.22e18), so the rounding and the negation below
    // cannot overflow int64_t.
    if (total > 9.2e18L) return std::nullopt;
  }
  int64_t n = static_cast<int64_t>(std::llroundl(total));
  return neg ? -n : n;
}

namespace {

// "1.5" style text of v / unit, without trailing zeros.
std::string Fraction(uint64_t v, uint64_t unit) {
  std::string out = std::to_string(v / unit);
  uint64_t rest = v % unit;
  if (rest == 0) return out;
  std::string frac = std::to_string(rest);
  // The number of zeros in unit, which must be a power of ten. Padding restores zeros that
  // to_string lost: 1050 / 1000 leaves 50, padded to "050", giving "1.05".
  size_t width = std::to_string(unit).size() - 1;
  frac = std::string(width - frac.size(), '0') + frac;
  while (!frac.empty() && frac.back() == '0') frac.pop_back();
  return out + "." + frac;
}

}  // namespace

// Below one second a single unit is used, so 1500000 gives "1.5ms". From there on, hours, minutes
// and seconds are combined, and 5400 seconds give "1h30m0s".
std::string FormatDuration(int64_t nanos) {
  if (nanos == 0) return "0s";
  std::string sign = nanos < 0 ? "-" : "";
  // Negating the smallest int64_t directly would overflow, so one is added before the negation and
  // again afterwards in unsigned arithmetic.
  uint64_t u = nanos < 0 ? static_cast<uint64_t>(-(nanos + 1)) + 1 : static_cast<uint64_t>(nanos);
  if (u < 1000000000ULL) {
    if (u < 1000ULL) return sign + std::to_string(u) + "ns";
    if (u < 1000000ULL) return sign + Fraction(u, 1000ULL) + "\xc2\xb5s";
    return sign + Fraction(u, 1000000ULL) + "ms";
  }
  uint64_t hours = u / 3600000000000ULL;
  u %= 3600000000000ULL;
  uint64_t minutes = u / 60000000000ULL;
  u %= 60000000000ULL;
  std::string secs = Fraction(u, 1000000000ULL) + "s";
  // Zero minutes are still written after hours: 3605 seconds give "1h0m5s".
  if (hours > 0) return sign + std::to_string(hours) + "h" + std::to_string(minutes) + "m" + secs;
  if (minutes > 0) return sign + std::to_string(minutes) + "m" + secs;
  return sign + secs;
}

std::string PercentDecode(std::string_view text, bool plus_is_space) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    // An escape needs two hex digits after the percent sign; otherwise, as in "%zz" or a final
    // "%4", the characters are copied unchanged. Decoding is a single pass, so "%2541" becomes
    // "%41".
    if (c == '%' && i + 2 < text.size()) {
      int hi = HexValue(text[i + 1]);
      int lo = HexValue(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(plus_is_space && c == '+' ? ' ' : c);
  }
  return out;
}

// Splits before decoding, so an escaped slash stays inside its segment: "/a%2Fb/c" gives "a/b" and
// "c". An empty path gives no segments, while "/" gives one empty segment.
std::vector<std::string> SplitPath(std::string_view raw_path) {
  // Empty segments are kept: /collections/ names the collection "" (which does not
  // exist), not the list of collections.
  std::vector<std::string> segments;
  if (raw_path.empty()) return segments;
  if (raw_path[0] == '/') raw_path.remove_prefix(1);
  size_t start = 0;
  while (true) {
    size_t slash = raw_path.find('/', start);
    if (slash == std::string_view::npos) {
      segments.push_back(PercentDecode(raw_path.substr(start)));
      return segments;
    }
    segments.push_back(PercentDecode(raw_path.substr(start, slash - start)));
    start = slash + 1;
  }
}

namespace {

// A kept number is a string with this prefix; no text a client sends starts
// with a control character and this word.
constexpr std::string_view kKeptNumber =
    "\x01"
    "exact-number:";

// A decimal number as sign, significant digits and the exponent of its last
// digit, so that equal values give equal texts: "1.50e2" and "150" both
// give "15e1".
std::string Normalized(std::string_view text) {
  std::string sign;
  if (!text.empty() && text[0] == '-') {
    sign = "-";
    text.remove_prefix(1);
  }
  long exponent = 0;
  if (size_t e = text.find_first_of("eE"); e != std::string_view::npos) {
    exponent = std::strtol(std::string(text.substr(e + 1)).c_str(), nullptr, 10);
    text = text.substr(0, e);
  }
  std::string digits;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '.') {
      // Each digit after the point lowers the exponent by one. "0.0100" starts at -4 with digits
      // "00100"; stripping zeros at both ends leaves "1e-2".
      exponent -= static_cast<long>(text.size() - i - 1);
    } else {
      digits.push_back(text[i]);
    }
  }
  size_t first = digits.find_first_not_of('0');
  // Zero drops its sign and exponent, so "-0.0" equals "0".
  if (first == std::string::npos) return "0";
  digits.erase(0, first);
  while (digits.back() == '0') {
    digits.pop_back();
    ++exponent;
  }
  return sign + digits + "e" + std::to_string(exponent);
}

// Builds the usual JSON tree but intercepts floating-point numbers. number_float hides the base
// method rather than overriding a virtual one, so the parser must be handed this type, not its
// base.
class KeepingNumbers : public nlohmann::detail::json_sax_dom_parser<Json> {
 public:
  explicit KeepingNumbers(Json& root) : json_sax_dom_parser(root, /*allow_exceptions_=*/false) {}
  bool number_float(double value, const std::string& literal) {
    // Compares values rather than spelling: "1.50" stays a double, while 0.10000000000000000001
    // would come back as 0.1 and is kept as a marked string. Integers too large for 64 bits also
    // arrive here.
    if (Normalized(Json(value).dump()) == Normalized(literal)) return json_sax_dom_parser::number_float(value, literal);
    std::string kept = std::string(kKeptNumber) + literal;
    return json_sax_dom_parser::string(kept);
  }
};

}  // namespace

std::optional<Json> ParseKeepingNumbers(const std::string& text) {
  Json root;
  KeepingNumbers sax(root);
  if (!Json::sax_parse(text, &sax) || sax.is_errored()) return std::nullopt;
  return root;
}

std::string Dump(const Json& value) {
  // Invalid UTF-8 is replaced instead of making dump throw.
  std::string out = value.dump(-1, ' ', false, Json::error_handler_t::replace);
  // Kept numbers come out as "\u0001exact-number:LITERAL"; write the literal bare.
  const std::string quoted = "\"\\u0001" + std::string(kKeptNumber.substr(1));
  for (size_t at = out.find(quoted); at != std::string::npos; at = out.find(quoted, at)) {
    static const std::regex kNumber(R"(-?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?)");
    const size_t start = at + quoted.size();
    // If the string holds an escaped quote, the literal ends in a backslash and fails the number
    // pattern, so the string stays quoted.
    const size_t end = out.find('"', start);
    if (end == std::string::npos) break;
    const std::string literal = out.substr(start, end - start);
    if (!std::regex_match(literal, kNumber)) {  // a string that only looks like one
      at = end;
      continue;
    }
    // Both quotes go with the marker. The next search starts at the bare literal, which holds no
    // quote and cannot match again.
    out.replace(at, end + 1 - at, literal);
  }
  return out;
}

// Requires exactly one @ with word characters, dashes or dots on both sides; the domain needs no
// dot, so "a@b" passes.
bool IsEmail(const std::string& text) {
  static const std::regex kPattern(R"(^[\w\-.]+@[\w\-.]+$)");
  return std::regex_match(text, kPattern);
}

// Runs of other characters collapse into one dash, with none at either end: " My  App! " becomes
// "my-app". Text without a letter or digit becomes "item", so the result is never empty.
std::string Slugify(const std::string& text) {
  std::string out;
  for (unsigned char c : text) {
    if (isalnum(c)) {
      out.push_back(static_cast<char>(tolower(c)));
    } else if (!out.empty() && out.back() != '-') {
      out.push_back('-');
    }
  }
  while (!out.empty() && out.back() == '-') out.pop_back();
  return out.empty() ? "item" : out;
}

}  // namespace kestrelon::mockapi
