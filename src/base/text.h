// Text helpers every layer shares: UTF-8 decoding, validation and repair,
// Go's %q quoting, JSON string escaping and percent-escaping. Each one
// follows the Go function named beside it, since Terraform and the platform
// compare our texts with what Go writes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace base {

// utf8.DecodeRune on s[i:]: sets *rune and *width for a valid sequence;
// returns false (with *width 1) for an invalid or truncated one, an overlong
// form, a surrogate or a code point above U+10FFFF.
bool DecodeRune(std::string_view s, size_t i, uint32_t* rune, size_t* width);

// Appends `rune` as UTF-8; a surrogate or a value above U+10FFFF as U+FFFD.
void AppendRune(std::string& out, uint32_t rune);

bool IsValidUTF8(std::string_view s);

// `s` with each byte that is not part of valid UTF-8 replaced by U+FFFD (one
// per byte, as Go's decoder and protobuf's string checks see them).
std::string ToValidUTF8(std::string_view s);

// unicode.IsPrint: letters, marks, numbers, punctuation, symbols and the
// ASCII space.
bool IsPrintRune(uint32_t rune);

// Format characters (Unicode Cf: bidirectional embeddings, overrides and
// isolates, marks, zero-width characters, the BOM, tags) and the line and
// paragraph separators: invisible, and able to reorder or hide what a
// terminal shows around them.
bool IsInvisibleFormatRune(uint32_t rune);

// Longest text (in bytes) that a diagnostic or a log line shows whole.
inline constexpr size_t kMaxShownBytes = 4096;

// A text as it may reach a user's terminal: C0 controls other than newline
// and tab, and DEL, as \xNN; C1 controls as \u00NN; invisible format
// characters as \uNNNN (\UNNNNNNNN above U+FFFF); invalid UTF-8 bytes as
// U+FFFD. What comes out is cut to at most `max_bytes` at a character
// boundary, followed by "... [N more bytes not shown]" with N the bytes of
// `text` left out. A text that already ends in that note counts its N in,
// so cutting twice gives what cutting once would. Ordinary text comes back
// unchanged.
std::string TerminalSafe(std::string_view text, size_t max_bytes = kMaxShownBytes);

// strconv.Quote: double quotes, \" and \\, printable runes as they are
// (non-ASCII included), \a\b\f\n\r\t\v, \xNN for other control bytes, DEL
// and invalid UTF-8 bytes, \uNNNN / \UNNNNNNNN for other non-printables.
std::string GoQuote(std::string_view s);

// `s` in double quotes with only `"` and `\` escaped (Go's %q of an ASCII
// text without controls; enough for names and error texts).
std::string QuoteBackslashed(std::string_view s);

// `bytes` as the text of a C++ string literal, quotes included, for code
// written by build tools: printable ASCII as it is, every other byte (and
// `"`, `\\`, `?`) as a three-digit octal escape, which unlike a hex escape
// never runs into the next character. With `per_line`, the literal is split
// into adjacent literals of that many bytes, one per line after `indent`.
std::string CStringLiteral(std::string_view bytes, size_t per_line = 0, std::string_view indent = "");

enum class JSONEscape {
  // `"`, `\`, \n \r \t and \u00XX for other controls; every other byte as
  // it is (the caller's text is already valid UTF-8).
  kPlain,
  // What encoding/json writes: as kPlain plus \b \f, <, > and & as \u003c
  // \u003e \u0026, U+2028 and U+2029 escaped, invalid UTF-8 bytes as \ufffd.
  kHTMLSafe,
};

// Appends `s` as a JSON string literal, quotes included.
void AppendJSONString(std::string& out, std::string_view s, JSONEscape mode);

// Each byte that is not an ASCII letter or digit and not in `keep` as %XX
// (upper-case hex); with `space_as_plus`, a space as '+' (url.QueryEscape).
std::string PercentEscape(std::string_view s, std::string_view keep, bool space_as_plus = false);

}  // namespace base
