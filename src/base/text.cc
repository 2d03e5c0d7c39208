/*
 * Decodes, checks, cleans and quotes text held as UTF-8 bytes, keeping no state between calls.
 * DecodeRune is the common step: ToValidUTF8, TerminalSafe, GoQuote and the HTML-safe form of
 * AppendJSONString advance by the width it reports and pass a bad byte one at a time. The range
 * tables at the top settle which characters GoQuote and TerminalSafe must escape.
 * QuoteBackslashed, CStringLiteral and PercentEscape look at single bytes and never decode.
 */
#include "base/text.h"

#include <algorithm>
#include <cstdio>
#include <optional>

namespace base {

namespace {

// Code points Go's unicode.IsPrint rejects above U+007E: controls, format
// characters, separators other than U+0020, surrogates, private use,
// noncharacters and the larger unassigned stretches. Sorted, inclusive.
struct Range {
  // Both ends belong to the range. The lookups need each table in ascending order without
  // overlaps.
  uint32_t lo, hi;
};
// clang-format off
constexpr Range kNonPrint[] = {
    {0x007F, 0x00A0}, {0x00AD, 0x00AD}, {0x0378, 0x0379}, {0x0380, 0x0383}, {0x038B, 0x038B},
    {0x038D, 0x038D}, {0x03A2, 0x03A2}, {0x0530, 0x0530}, {0x0557, 0x0558}, {0x058B, 0x058C},
    {0x0590, 0x0590}, {0x05C8, 0x05CF}, {0x05EB, 0x05EE}, {0x05F5, 0x0605}, {0x061C, 0x061C},
    {0x06DD, 0x06DD}, {0x070E, 0x070F}, {0x074B, 0x074C}, {0x07B2, 0x07BF}, {0x07FB, 0x07FC},
    {0x082E, 0x082F}, {0x083F, 0x083F}, {0x085C, 0x085D}, {0x085F, 0x085F}, {0x086B, 0x086F},
    {0x088F, 0x0897}, {0x08E2, 0x08E2}, {0x0984, 0x0984}, {0x0E3B, 0x0E3E}, {0x0E5C, 0x0E80},
    {0x0FDB, 0x0FFF}, {0x10C6, 0x10C6}, {0x10C8, 0x10CC}, {0x10CE, 0x10CF}, {0x1680, 0x1680},
    {0x169D, 0x169F}, {0x180E, 0x180E}, {0x1A9A, 0x1A9F}, {0x1ACF, 0x1AFF}, {0x1FFF, 0x1FFF},
    {0x2000, 0x200F}, {0x2028, 0x202F}, {0x205F, 0x206F}, {0x2072, 0x2073}, {0x208F, 0x208F},
    {0x209D, 0x209F}, {0x20C1, 0x20CF}, {0x20F1, 0x20FF}, {0x218C, 0x218F}, {0x2427, 0x243F},
    {0x244B, 0x245F}, {0x2B74, 0x2B75}, {0x2B96, 0x2B96}, {0x2CF4, 0x2CF8}, {0x2D26, 0x2D26},
    {0x2D28, 0x2D2C}, {0x2D2E, 0x2D2F}, {0x2D68, 0x2D6E}, {0x2D71, 0x2D7E}, {0x2D97, 0x2D9F},
    {0x2E5E, 0x2E7F}, {0x2E9A, 0x2E9A}, {0x2EF4, 0x2EFF}, {0x2FD6, 0x2FEF}, {0x3000, 0x3000},
    {0x3040, 0x3040}, {0x3097, 0x3098}, {0x3100, 0x3104}, {0x3130, 0x3130}, {0x318F, 0x318F},
    {0x31E4, 0x31EE}, {0x321F, 0x321F}, {0xA48D, 0xA48F}, {0xA4C7, 0xA4CF}, {0xA62C, 0xA63F},
    {0xA6F8, 0xA6FF}, {0xA7CB, 0xA7CF}, {0xA7DA, 0xA7F1}, {0xA82D, 0xA82F}, {0xA83A, 0xA83F},
    {0xA878, 0xA87F}, {0xA8C6, 0xA8CD}, {0xA8DA, 0xA8DF}, {0xA954, 0xA95E}, {0xA97D, 0xA97F},
    {0xA9CE, 0xA9CE}, {0xA9DA, 0xA9DD}, {0xA9FF, 0xA9FF}, {0xAA37, 0xAA3F}, {0xAA4E, 0xAA4F},
    {0xAA5A, 0xAA5B}, {0xAAC3, 0xAADA}, {0xAAF7, 0xAB00}, {0xAB6C, 0xAB6F}, {0xABEE, 0xABEF},
    {0xABFA, 0xABFF}, {0xD7A4, 0xD7AF}, {0xD7C7, 0xD7CA}, {0xD7FC, 0xF8FF}, {0xFA6E, 0xFA6F},
    {0xFADA, 0xFAFF}, {0xFB07, 0xFB12}, {0xFB18, 0xFB1C}, {0xFB37, 0xFB37}, {0xFB3D, 0xFB3D},
    {0xFB3F, 0xFB3F}, {0xFB42, 0xFB42}, {0xFB45, 0xFB45}, {0xFBC3, 0xFBD2}, {0xFD90, 0xFD91},
    {0xFDC8, 0xFDCE}, {0xFDD0, 0xFDEF}, {0xFE1A, 0xFE1F}, {0xFE53, 0xFE53}, {0xFE67, 0xFE67},
    {0xFE6C, 0xFE6F}, {0xFE75, 0xFE75}, {0xFEFD, 0xFF00}, {0xFFBF, 0xFFC1}, {0xFFC8, 0xFFC9},
    {0xFFD0, 0xFFD1}, {0xFFD8, 0xFFD9}, {0xFFDD, 0xFFDF}, {0xFFE7, 0xFFE7}, {0xFFEF, 0xFFFB},
    {0xFFFE, 0xFFFF},
    // Supplementary planes: a few format characters and the big unassigned areas.
    {0x1000C, 0x1000C}, {0x10027, 0x10027}, {0x1003B, 0x1003B}, {0x1003E, 0x1003E},
    {0x1004E, 0x1004F}, {0x1005E, 0x1007F}, {0x100FB, 0x100FF}, {0x10103, 0x10106},
    {0x10134, 0x10136}, {0x1018F, 0x1018F}, {0x1019D, 0x1019F}, {0x101A1, 0x101CF},
    {0x101FE, 0x1027F}, {0x1029D, 0x1029F}, {0x102D1, 0x102DF}, {0x102FC, 0x102FF},
    {0x110BD, 0x110BD}, {0x110CD, 0x110CD}, {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3},
    {0x1D173, 0x1D17A}, {0x1F0AF, 0x1F0B0}, {0x1F0C0, 0x1F0C0}, {0x1F0D0, 0x1F0D0},
    {0x1F0F6, 0x1F0FF}, {0x1F1AE, 0x1F1E5}, {0x1F203, 0x1F20F}, {0x1F23C, 0x1F23F},
    {0x1F249, 0x1F24F}, {0x1F252, 0x1F25F}, {0x1F266, 0x1F2FF}, {0x1F6D8, 0x1F6DB},
    {0x1F6ED, 0x1F6EF}, {0x1F6FD, 0x1F6FF}, {0x1F777, 0x1F77A}, {0x1F7DA, 0x1F7DF},
    {0x1F7EC, 0x1F7EF}, {0x1F7F1, 0x1F7FF}, {0x1F80C, 0x1F80F}, {0x1F848, 0x1F84F},
    {0x1F85A, 0x1F85F}, {0x1F888, 0x1F88F}, {0x1F8AE, 0x1F8AF}, {0x1F8B2, 0x1F8FF},
    {0x1FA54, 0x1FA5F}, {0x1FA6E, 0x1FA6F}, {0x1FA7D, 0x1FA7F}, {0x1FA89, 0x1FA8F},
    {0x1FABE, 0x1FABE}, {0x1FAC6, 0x1FACD}, {0x1FADC, 0x1FADF}, {0x1FAE9, 0x1FAEF},
    {0x1FAF9, 0x1FAFF}, {0x1FB93, 0x1FB93}, {0x1FBCB, 0x1FBEF}, {0x1FBFA, 0x1FFFF},
    {0x2A6E0, 0x2A6FF}, {0x2B73A, 0x2B73F}, {0x2B81E, 0x2B81F}, {0x2CEA2, 0x2CEAF},
    {0x2EBE1, 0x2F7FF}, {0x2FA1E, 0x2FFFF}, {0x3134B, 0x3134F}, {0x323B0, 0xE00FF},
    {0xE01F0, 0x10FFFF},
};
// clang-format on

}  // namespace

bool IsPrintRune(uint32_t r) {
  if (r < 0x20) return false;
  if (r < 0x7F) return true;
  if (r > 0x10FFFF) return false;
  size_t lo = 0, hi = sizeof(kNonPrint) / sizeof(kNonPrint[0]);
  // Binary search over the half-open span [lo, hi). A rune that falls in a gap empties the span
  // and counts as printable: U+00E9 lies between the ranges ending at 00AD and starting at 0378,
  // while U+200B lands in 2000 to 200F and is refused.
  while (lo < hi) {
    size_t mid = (lo + hi) / 2;
    if (r < kNonPrint[mid].lo)
      hi = mid;
    else if (r > kNonPrint[mid].hi)
      lo = mid + 1;
    else
      return false;
  }
  return true;
}

bool IsInvisibleFormatRune(uint32_t r) {
  // Unicode's Cf category, with U+2028 and U+2029. Sorted, inclusive.
  static constexpr Range kFormat[] = {
      {0x00AD, 0x00AD},   {0x0600, 0x0605},   {0x061C, 0x061C},   {0x06DD, 0x06DD},   {0x070F, 0x070F},
      {0x0890, 0x0891},   {0x08E2, 0x08E2},   {0x180E, 0x180E},   {0x200B, 0x200F},   {0x2028, 0x202E},
      {0x2060, 0x2064},   {0x2066, 0x206F},   {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFB},   {0x110BD, 0x110BD},
      {0x110CD, 0x110CD}, {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A}, {0xE0001, 0xE0001},
      {0xE0020, 0xE007F},
  };
  // Runes below the first range, ASCII and the C1 controls among them, leave here; AppendShown
  // tests for controls separately.
  if (r < 0xAD) return false;
  for (const Range& f : kFormat) {
    if (r < f.lo) return false;
    if (r <= f.hi) return true;
  }
  return false;
}

namespace {

constexpr std::string_view kMarkerOpen = "... [";
constexpr std::string_view kMarkerClose = " more bytes not shown]";

// The count of a note "... [N more bytes not shown]" that `text` ends in,
// with *body_size the bytes before the note; nullopt without one.
std::optional<uint64_t> TrailingMarker(std::string_view text, size_t* body_size) {
  if (text.size() < kMarkerClose.size() || text.substr(text.size() - kMarkerClose.size()) != kMarkerClose) {
    return std::nullopt;
  }
  // Scans back from the closing words: "abc... [12 more bytes not shown]" has the digits 12 and a
  // body of 3 bytes. *body_size is written only on success, so the caller's default survives a
  // text without a note.
  size_t digits_end = text.size() - kMarkerClose.size(), digits_begin = digits_end;
  while (digits_begin > 0 && text[digits_begin - 1] >= '0' && text[digits_begin - 1] <= '9') --digits_begin;
  // Eighteen digits stay below 10^18 and so fit 64 bits; a longer number is treated as ordinary
  // text.
  if (digits_begin == digits_end || digits_end - digits_begin > 18) return std::nullopt;
  if (digits_begin < kMarkerOpen.size() ||
      text.substr(digits_begin - kMarkerOpen.size(), kMarkerOpen.size()) != kMarkerOpen) {
    return std::nullopt;
  }
  uint64_t n = 0;
  for (size_t i = digits_begin; i < digits_end; ++i) n = n * 10 + static_cast<uint64_t>(text[i] - '0');
  *body_size = digits_begin - kMarkerOpen.size();
  return n;
}

// How TerminalSafe writes the character at s[i:i+width] (`valid`: it
// decodes, as `r`).
void AppendShown(std::string& out, std::string_view s, size_t i, size_t width, bool valid, uint32_t r) {
  char buf[16];
  if (!valid) {
    out += "\xef\xbf\xbd";
  } else if ((r < 0x20 && r != '\n' && r != '\t') || r == 0x7F) {
    // ESC, for example, is written as the four characters \x1b. Newline and tab are let through by
    // the test above.
    std::snprintf(buf, sizeof buf, "\\x%02x", r);
    out += buf;
  } else if (r >= 0x80 && r <= 0x9F) {
    std::snprintf(buf, sizeof buf, "\\u%04x", r);
    out += buf;
  } else if (IsInvisibleFormatRune(r)) {
    if (r < 0x10000)
      std::snprintf(buf, sizeof buf, "\\u%04x", r);
    else
      std::snprintf(buf, sizeof buf, "\\U%08x", r);
    out += buf;
  } else {
    out.append(s.substr(i, width));
  }
}

}  // namespace

// Requires i < s.size(). On failure *rune is untouched and *width is 1, so a caller can step over
// the bad byte and try again at the next.
bool DecodeRune(std::string_view s, size_t i, uint32_t* rune, size_t* width) {
  *width = 1;
  auto b = [&](size_t k) { return static_cast<unsigned char>(s[i + k]); };
  unsigned char c = b(0);
  if (c < 0x80) {
    *rune = c;
    return true;
  }
  size_t n;
  uint32_t v;
  // Bounds for the second byte only, narrowed below for the lead bytes E0, ED, F0 and F4; later
  // bytes take the full 80 to BF.
  unsigned char lo = 0x80, hi = 0xBF;
  // C0 and C1 could only start overlong forms, so two-byte leads begin at C2. Stray continuation
  // bytes and anything from F5 up match no branch and are refused.
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2, v = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3, v = c & 0x0F;
    if (c == 0xE0) lo = 0xA0;  // no overlong forms
    if (c == 0xED) hi = 0x9F;  // no surrogates
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4, v = c & 0x07;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
  } else {
    return false;
  }
  // Must come before b(1) is read, since a sequence cut off at the end of s would otherwise be
  // read past that end.
  if (i + n > s.size()) return false;
  if (b(1) < lo || b(1) > hi) return false;
  // Each following byte adds six bits: E2 82 AC starts with v = 2, then 0x82, then 0x20AC.
  v = (v << 6) | (b(1) & 0x3F);
  for (size_t k = 2; k < n; k++) {
    if (b(k) < 0x80 || b(k) > 0xBF) return false;
    v = (v << 6) | (b(k) & 0x3F);
  }
  *rune = v, *width = n;
  return true;
}

void AppendRune(std::string& out, uint32_t r) {
  // Values that UTF-8 cannot encode are written as U+FFFD, so what is appended is valid UTF-8
  // whatever r is.
  if (r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) r = 0xFFFD;
  if (r < 0x80) {
    out.push_back(static_cast<char>(r));
  } else if (r < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (r >> 6)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  } else if (r < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (r >> 12)));
    out.push_back(static_cast<char>(0x80 | ((r >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (r >> 18)));
    out.push_back(static_cast<char>(0x80 | ((r >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((r >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  }
}

bool IsValidUTF8(std::string_view s) {
  uint32_t r;
  size_t w;
  for (size_t i = 0; i < s.size(); i += w)
    if (!DecodeRune(s, i, &r, &w)) return false;
  return true;
}

std::string ToValidUTF8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    // Runs of ASCII (most of any text: every schema description goes
    // through here) are copied whole.
    size_t ascii = i;
    while (ascii < s.size() && static_cast<unsigned char>(s[ascii]) < 0x80) ++ascii;
    out.append(s.substr(i, ascii - i));
    i = ascii;
    if (i == s.size()) break;
    uint32_t r;
    size_t w;
    if (!DecodeRune(s, i, &r, &w)) {
      // One replacement per bad byte, not per sequence: a lone E2 82 at the end gives two. Each
      // takes three bytes for one, so the result may outgrow the reserved size.
      out += "\xef\xbf\xbd";
      i++;
      continue;
    }
    out.append(s.substr(i, w));
    i += w;
  }
  return out;
}

// max_bytes limits the escaped body; the closing note comes on top. With a limit of 4, "abcdef"
// becomes "abcd... [2 more bytes not shown]"; passing that through again with a limit of 2 gives
// "ab... [4 more bytes not shown]", as the earlier count is added in.
std::string TerminalSafe(std::string_view text, size_t max_bytes) {
  size_t body_size = text.size();
  const std::optional<uint64_t> carried = TrailingMarker(text, &body_size);
  const std::string_view body = text.substr(0, body_size);
  std::string out;
  out.reserve(std::min(body.size(), max_bytes) + 40);
  std::string piece;
  size_t i = 0;
  while (i < body.size()) {
    uint32_t r = 0;
    size_t w = 1;
    const bool valid = DecodeRune(body, i, &r, &w);
    piece.clear();
    AppendShown(piece, body, i, w, valid, r);
    // Tested on the whole piece, so neither an escape nor a multi-byte character is cut in half.
    if (out.size() + piece.size() > max_bytes) break;
    out += piece;
    i += w;
  }
  if (i < body.size()) {
    // Counts input bytes, not their longer escaped form.
    const uint64_t left = body.size() - i + carried.value_or(0);
    // The wording must match kMarkerOpen and kMarkerClose, or TrailingMarker would not recognise
    // this note on a second pass.
    out += "... [" + std::to_string(left) + " more bytes not shown]";
  } else if (carried) {
    out.append(text.substr(body_size));
  }
  return out;
}

std::string GoQuote(std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  out.reserve(s.size() + 2);
  for (size_t i = 0; i < s.size();) {
    uint32_t r;
    size_t w;
    if (!DecodeRune(s, i, &r, &w)) {
      // A bad byte is shown by its hex value, \xff for instance, which keeps it apart from a real
      // U+FFFD in the text, printed as itself.
      unsigned char c = static_cast<unsigned char>(s[i]);
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 15];
      i++;
      continue;
    }
    // Has to precede the print test, because both characters are printable and would go out bare.
    if (r == '"' || r == '\\') {
      out += '\\';
      out += static_cast<char>(r);
    } else if (IsPrintRune(r)) {
      out.append(s.substr(i, w));
    } else {
      switch (r) {
        case '\a':
          out += "\\a";
          break;
        case '\b':
          out += "\\b";
          break;
        case '\f':
          out += "\\f";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        case '\v':
          out += "\\v";
          break;
        default: {
          char buf[16];
          if (r < 0x20 || r == 0x7F)
            std::snprintf(buf, sizeof buf, "\\x%02x", r);
          else if (r < 0x10000)
            std::snprintf(buf, sizeof buf, "\\u%04x", r);
          else
            std::snprintf(buf, sizeof buf, "\\U%08x", r);
          out += buf;
        }
      }
    }
    i += w;
  }
  out += '"';
  return out;
}

// Escapes nothing but the quote and the backslash; newlines, controls and bad UTF-8 pass through
// unchanged.
std::string QuoteBackslashed(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// per_line counts input bytes, not written characters, and 0 keeps everything in one literal.
// Longer input becomes adjacent literals on separate lines, which the compiler joins.
std::string CStringLiteral(std::string_view bytes, size_t per_line, std::string_view indent) {
  std::string out = "\"";
  size_t on_line = 0;
  for (unsigned char c : bytes) {
    // Tested before a byte is written, so input ending exactly at per_line leaves no empty literal
    // behind.
    if (per_line != 0 && on_line == per_line) {
      out.append("\"\n").append(indent).push_back('"');
      on_line = 0;
    }
    if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\' && c != '?') {
      out += static_cast<char>(c);
    } else {
      static const char kOctal[] = "01234567";
      // Writes three octal digits, the most such an escape can take, so a digit that follows is
      // not drawn in: byte 0A before '1' gives \0121. A hex escape has no such limit.
      out += '\\';
      out += kOctal[c >> 6];
      out += kOctal[(c >> 3) & 7];
      out += kOctal[c & 7];
    }
    on_line++;
  }
  return out + "\"";
}

void AppendJSONString(std::string& out, std::string_view s, JSONEscape mode) {
  static const char kHex[] = "0123456789abcdef";
  const bool html = mode == JSONEscape::kHTMLSafe;
  out.push_back('"');
  size_t start = 0;  // the run of bytes not yet copied
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    const char* esc = nullptr;
    size_t width = 1;
    if (c < 0x80) {
      switch (c) {
        case '"':
          esc = "\\\"";
          break;
        case '\\':
          esc = "\\\\";
          break;
        case '\n':
          esc = "\\n";
          break;
        case '\r':
          esc = "\\r";
          break;
        case '\t':
          esc = "\\t";
          break;
        case '\b':
          if (html) esc = "\\b";
          break;
        case '\f':
          if (html) esc = "\\f";
          break;
        default:
          break;
      }
      if (!esc && (c < 0x20 || (html && (c == '<' || c == '>' || c == '&')))) {
        out.append(s.substr(start, i - start));
        out += "\\u00";
        out += kHex[c >> 4];
        out += kHex[c & 15];
        start = ++i;
        continue;
      }
    } else if (html) {
      uint32_t r;
      // Only the HTML-safe mode decodes. The other copies bytes from 80 up unchecked, so its
      // output is valid UTF-8 only if s is.
      if (!DecodeRune(s, i, &r, &width)) {
        esc = "\\ufffd";
      } else if (r == 0x2028) {
        esc = "\\u2028";
      } else if (r == 0x2029) {
        esc = "\\u2029";
      }
    }
    if (esc) {
      out.append(s.substr(start, i - start));
      out += esc;
      i += width;
      start = i;
    } else {
      i += width;
    }
  }
  out.append(s.substr(start));
  out.push_back('"');
}

// Works on bytes, so U+00E9 becomes %C3%A9. keep is tried before the plus rule: a space listed in
// keep stays a space.
std::string PercentEscape(std::string_view s, std::string_view keep, bool space_as_plus) {
  static const char kUpperHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size());
  for (unsigned char c : s) {
    bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (alnum || (c != 0 && keep.find(static_cast<char>(c)) != std::string_view::npos)) {
      out.push_back(static_cast<char>(c));
    } else if (c == ' ' && space_as_plus) {
      // A literal plus becomes %2B unless keep lists it, so the two stay distinct.
      out.push_back('+');
    } else {
      out.push_back('%');
      out.push_back(kUpperHex[c >> 4]);
      out.push_back(kUpperHex[c & 15]);
    }
  }
  return out;
}

}  // namespace base
