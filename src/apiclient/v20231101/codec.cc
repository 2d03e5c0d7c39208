/*
 * Converts between raw bytes and padded base64, reads integer literals strictly, and tests whether
 * a JSON text is an object. The encode and decode templates of the header call the first three for
 * individual field values. Nothing here keeps state between calls, and failures come back through
 * the return value.
 */
#include "apiclient/v20231101/codec.h"

#include <charconv>

namespace kestrelon::apiclient::v20231101::internal {

namespace {
constexpr char kB64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
}

std::string Base64Encode(std::string_view data) {
  std::string out;
  out.reserve((data.size() + 2) / 3 * 4);
  std::size_t i = 0;
  // Testing i + 2 rather than subtracting from size() keeps the unsigned arithmetic from wrapping
  // on inputs shorter than two bytes.
  for (; i + 2 < data.size(); i += 3) {
    unsigned v = (static_cast<unsigned char>(data[i]) << 16) | (static_cast<unsigned char>(data[i + 1]) << 8) |
                 static_cast<unsigned char>(data[i + 2]);
    out += kB64[v >> 18];
    out += kB64[(v >> 12) & 63];
    out += kB64[(v >> 6) & 63];
    out += kB64[v & 63];
  }
  // One or two bytes remain, padded to a full group: "M" (77) gives indexes 19 and 16, hence
  // "TQ==".
  if (i < data.size()) {
    unsigned v = static_cast<unsigned char>(data[i]) << 16;
    if (i + 1 < data.size()) v |= static_cast<unsigned char>(data[i + 1]) << 8;
    out += kB64[v >> 18];
    out += kB64[(v >> 12) & 63];
    out += i + 1 < data.size() ? kB64[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

// Standard base64 with padding; Go's decoder also skips \r and \n.
base::Result<std::string> Base64Decode(std::string_view text) {
  std::string out;
  unsigned acc = 0;
  int bits = 0, pad = 0;
  std::size_t n = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\r' || c == '\n') continue;
    int v;
    if (c >= 'A' && c <= 'Z')
      v = c - 'A';
    else if (c >= 'a' && c <= 'z')
      v = c - 'a' + 26;
    else if (c >= '0' && c <= '9')
      v = c - '0' + 52;
    else if (c == '+')
      v = 62;
    else if (c == '/')
      v = 63;
    else if (c == '=' && n % 4 >= 2) {
      // Padding counts towards n, so "TQ==" completes a group of four while "TQ=" fails the final
      // length check.
      ++pad;
      ++n;
      continue;
    } else
      return base::Error{"illegal base64 data at input byte " + std::to_string(i)};
    // Once padding has begun, only more padding or line breaks may follow.
    if (pad) return base::Error{"illegal base64 data at input byte " + std::to_string(i)};
    acc = (acc << 6) | static_cast<unsigned>(v);
    bits += 6;
    ++n;
    // bits counts the low bits of acc not yet output. After "TQ" there are 12: the upper 8 yield
    // 77, and 4 stay behind. Older bits shifted out of acc have already been used.
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((acc >> bits) & 0xFF));
    }
  }
  if (n % 4 != 0) return base::Error{"illegal base64 data at input byte " + std::to_string(text.size())};
  return out;
}

// Works on the spelling, not the value: "1.0" and "1e3" give nullopt although both are whole
// numbers.
std::optional<std::int64_t> ParseInt(std::string_view lit) {
  if (lit.find_first_of(".eE") != std::string_view::npos) return std::nullopt;
  std::int64_t v = 0;
  auto r = std::from_chars(lit.data(), lit.data() + lit.size(), v);
  if (r.ec != std::errc() || r.ptr != lit.data() + lit.size()) {
    // "-0" parses; anything else that fails is out of range.
    return std::nullopt;
  }
  return v;
}

}  // namespace kestrelon::apiclient::v20231101::internal

namespace kestrelon::apiclient::v20231101 {

bool IsObjectText(std::string_view json) {
  std::string_view trimmed = internal::TrimSpace(json);
  return !trimmed.empty() && trimmed.front() == '{';
}

}  // namespace kestrelon::apiclient::v20231101
