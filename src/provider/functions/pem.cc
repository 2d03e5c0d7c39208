/*
 * Splits PEM text into labelled blocks of decoded bytes. ParsePEM scans for a BEGIN line, takes
 * its label with ReadLabel, finds the next END line, requires the same label there and hands the
 * text between to DecodeBase64. The scan resumes behind the END line, which is how text outside
 * blocks gets skipped. One malformed block fails the whole parse; the blocks read before it are
 * not returned.
 */
#include "provider/functions/pem.h"

#include <cstdint>

namespace kestrelon::provider::functions {

namespace {

constexpr std::string_view kBegin = "-----BEGIN ";
constexpr std::string_view kEnd = "-----END ";
constexpr std::string_view kDashes = "-----";

int Base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Standard base64 with padding; white space anywhere is skipped.
bool DecodeBase64(std::string_view body, std::string* out) {
  // Unsigned, so bits shifted out at the top wrap harmlessly: at most 12 bits are ever pending,
  // and older ones are already in `out`. For "TQ==", T is 19 and Q is 16, so acc is 1232 with 12
  // bits; shifting right by 4 gives 77, the letter M.
  uint32_t acc = 0;
  int bits = 0;
  int pad = 0;
  size_t count = 0;  // base64 characters, padding included
  for (char c : body) {
    if (IsSpace(c)) continue;
    if (c == '=') {
      ++pad;
      ++count;
      continue;
    }
    int v = Base64Value(c);
    // Once a "=" was seen, a further data character is an error, so two padded bodies cannot run
    // together.
    if (v < 0 || pad > 0) return false;
    acc = (acc << 6) | static_cast<uint32_t>(v);
    bits += 6;
    ++count;
    if (bits >= 8) {
      bits -= 8;
      out->push_back(static_cast<char>((acc >> bits) & 0xFF));
    }
  }
  // The padding limit is needed besides the multiple of four: "A===" has four characters but holds
  // no whole byte.
  return count % 4 == 0 && pad <= 2;
}

// The label of an encapsulation line "-----BEGIN X-----" starting at `pos`
// (after the prefix), and where the line's dashes end.
bool ReadLabel(std::string_view text, size_t pos, std::string* label, size_t* after) {
  size_t close = text.find(kDashes, pos);
  size_t eol = text.find('\n', pos);
  // The closing dashes must stand on the same line, or the label would swallow the line break and
  // part of the body.
  if (close == std::string_view::npos || (eol != std::string_view::npos && eol < close)) return false;
  *label = std::string(text.substr(pos, close - pos));
  *after = close + kDashes.size();
  return true;
}

}  // namespace

base::Result<std::vector<PemBlock>> ParsePEM(std::string_view text) {
  std::vector<PemBlock> blocks;
  size_t pos = 0;
  while (true) {
    size_t begin = text.find(kBegin, pos);
    if (begin == std::string_view::npos) break;
    PemBlock block;
    size_t body_start = 0;
    if (!ReadLabel(text, begin + kBegin.size(), &block.label, &body_start))
      return base::Error{"a BEGIN line is not closed by \"-----\""};
    // Takes the nearest END line whatever its label; a mismatch is reported below rather than
    // searched past.
    size_t end = text.find(kEnd, body_start);
    if (end == std::string_view::npos) return base::Error{"the PEM block \"" + block.label + "\" has no END line"};
    std::string end_label;
    size_t after = 0;
    if (!ReadLabel(text, end + kEnd.size(), &end_label, &after) || end_label != block.label)
      return base::Error{"the PEM block \"" + block.label + "\" ends with another label"};
    std::string_view body = text.substr(body_start, end - body_start);
    // A colon is outside the base64 alphabet and would fail in DecodeBase64 too; testing it first
    // gives the clearer message.
    if (body.find(':') != std::string_view::npos)
      return base::Error{"the PEM block \"" + block.label + "\" has headers; an encrypted block is not supported"};
    // An empty body decodes without error, so the empty result is refused separately.
    if (!DecodeBase64(body, &block.der) || block.der.empty())
      return base::Error{"the PEM block \"" + block.label + "\" is not valid base64"};
    blocks.push_back(std::move(block));
    pos = after;
  }
  if (blocks.empty()) return base::Error{"no PEM block found (a \"-----BEGIN ...-----\" line)"};
  return blocks;
}

}  // namespace kestrelon::provider::functions
