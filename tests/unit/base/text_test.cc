/*
 * Runs the text escaping, quoting and UTF-8 helpers through one table of inputs and exact expected
 * outputs. Each row names an Fn, Apply turns that into a call with fixed arguments, and the loop
 * compares the returned string with the one the row wants. A second test encodes code points with
 * AppendRune and reads them back with DecodeRune, at the edges of each encoded length.
 */
#include "base/text.h"

#include <gtest/gtest.h>

#include <string>

namespace base {
namespace {

// Picks the helper and its arguments for a table row. A call with another limit or width is a
// value of its own, so that rows stay plain data. A new value also needs a case in Apply, or its
// rows get an empty string back.
enum Fn {
  kGoQuote,
  kToValidUTF8,
  kIsValidUTF8,
  kJSONPlain,
  kJSONHTMLSafe,
  kQuoteBackslashed,
  kPathEscape,
  kQueryEscape,
  kTerminalSafe,
  kTerminalSafe16,  // cut at 16 bytes
  kCStringLiteral,
  kCStringLiteral4,  // a line per 4 bytes
};

// Brings helpers of different shapes to one string-to-string form: the JSON ones append to out,
// and the validity check becomes a word.
std::string Apply(Fn fn, const std::string& in) {
  std::string out;
  switch (fn) {
    case kGoQuote:
      return GoQuote(in);
    case kToValidUTF8:
      return ToValidUTF8(in);
    case kIsValidUTF8:
      return IsValidUTF8(in) ? "valid" : "invalid";
    case kJSONPlain:
      AppendJSONString(out, in, JSONEscape::kPlain);
      return out;
    case kJSONHTMLSafe:
      AppendJSONString(out, in, JSONEscape::kHTMLSafe);
      return out;
    case kQuoteBackslashed:
      return QuoteBackslashed(in);
    case kPathEscape:
      // The second argument lists the punctuation that is kept. The slash is in it here, so "e/f
      // g" becomes "e/f%20g".
      return PercentEscape(in, "-._~/");
    case kQueryEscape:
      // A space becomes a plus, so a literal plus has to be escaped to stay distinct: "a b+c"
      // gives "a+b%2Bc".
      return PercentEscape(in, "-_.~", /*space_as_plus=*/true);
    case kTerminalSafe:
      return TerminalSafe(in);
    case kTerminalSafe16:
      // The limit counts bytes of output, while the note counts bytes of input. After 14 plain
      // characters an escape byte would take four more, 18 in all, so the cut falls before it and
      // the note reports 2 bytes, the escape byte and the z.
      return TerminalSafe(in, 16);
    case kCStringLiteral:
      return CStringLiteral(in);
    case kCStringLiteral4:
      return CStringLiteral(in, 4, "  ");
  }
  return out;
}

TEST(TextTest, Table) {
  struct Case {
    Fn fn;
    const char* name;
    // A std::string and not a char pointer, so that a row can hold zero bytes: std::string("\0",
    // 1) has length 1, while the bare literal would convert to an empty string.
    std::string in;
    std::string want;
  };
  const Case cases[] = {
      {kGoQuote, "empty", "", R"("")"},
      {kGoQuote, "quote", "a\"b", R"("a\"b")"},
      {kGoQuote, "backslash", "a\\b", R"("a\\b")"},
      {kGoQuote, "named escapes", "\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
      {kGoQuote, "nul", std::string("\0", 1), R"("\x00")"},
      {kGoQuote, "escape", "\x1b", R"("\x1b")"},
      {kGoQuote, "del", "\x7f", R"("\x7f")"},
      {kGoQuote, "no-break space", "\u00a0", R"("\u00a0")"},
      {kGoQuote, "soft hyphen", "\u00ad", R"("\u00ad")"},
      {kGoQuote, "e acute", "\u00e9", "\"\u00e9\""},
      {kGoQuote, "greek and cyrillic", "\u03a9\u0416", "\"\u03a9\u0416\""},
      {kGoQuote, "cjk", "\u4e2d\u6587", "\"\u4e2d\u6587\""},
      {kGoQuote, "zero width space", "\u200b", R"("\u200b")"},
      {kGoQuote, "line separators", "\u2028\u2029", R"("\u2028\u2029")"},
      {kGoQuote, "bom", "\ufeff", R"("\ufeff")"},
      {kGoQuote, "private use bmp", "\ue000", R"("\ue000")"},
      {kGoQuote, "emoji", "\U0001F600", "\"\U0001F600\""},
      {kGoQuote, "private use plane 16", "\U0010FFFF", R"("\U0010ffff")"},
      {kGoQuote, "invalid byte", "a\xff", R"("a\xff")"},
      {kGoQuote, "encoded surrogate", "\xed\xa0\x80", R"("\xed\xa0\x80")"},
      {kGoQuote, "replacement char", "\xef\xbf\xbd", "\"\xef\xbf\xbd\""},
      {kGoQuote, "truncated sequence", "\xe4\xb8", R"("\xe4\xb8")"},
      {kGoQuote, "overlong slash", "\xc0\xaf", R"("\xc0\xaf")"},
      {kGoQuote, "ascii space", "a b", R"("a b")"},
      {kGoQuote, "ideographic space", "\u3000", R"("\u3000")"},
      {kToValidUTF8, "plain ascii", "plain ascii", "plain ascii"},
      {kToValidUTF8, "multibyte", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x94\x92",
       "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x94\x92"},
      {kToValidUTF8, "invalid byte", "a\xffz", "a\xef\xbf\xbdz"},
      {kToValidUTF8, "truncated sequence", "\xc3", "\xef\xbf\xbd"},
      {kToValidUTF8, "overlong", "\xc0\xaf", "\xef\xbf\xbd\xef\xbf\xbd"},
      {kToValidUTF8, "encoded surrogate", "\xed\xa0\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},
      {kToValidUTF8, "above U+10FFFF", "\xf4\x90\x80\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},
      {kToValidUTF8, "a real U+FFFD stays", "\xef\xbf\xbd", "\xef\xbf\xbd"},
      {kIsValidUTF8, "valid", "caf\xc3\xa9", "valid"},
      {kIsValidUTF8, "truncated at the end", "caf\xc3", "invalid"},
      {kJSONPlain, "escapes", "a\"b\\c\n\r\t", R"("a\"b\\c\n\r\t")"},
      {kJSONPlain, "controls as \\u00XX", std::string("\0\b\f\x1f", 4), R"("\u0000\u0008\u000c\u001f")"},
      {kJSONPlain, "html and bytes as they are", "<&> \xe2\x80\xa8 \xff", "\"<&> \xe2\x80\xa8 \xff\""},
      {kJSONHTMLSafe, "escapes", "a\"b\\c\n\r\t\b\f", R"("a\"b\\c\n\r\t\b\f")"},
      {kJSONHTMLSafe, "controls", std::string("\0\x1f", 2), R"("\u0000\u001f")"},
      {kJSONHTMLSafe, "html", "<a&b>", R"("\u003ca\u0026b\u003e")"},
      {kJSONHTMLSafe, "line separators", "x\xe2\x80\xa8y\xe2\x80\xa9", R"("x\u2028y\u2029")"},
      {kJSONHTMLSafe, "invalid bytes", "a\xff\xc3", R"("a\ufffd\ufffd")"},
      {kJSONHTMLSafe, "multibyte and del", "\xc3\xa9\x7f", "\"\xc3\xa9\x7f\""},
      {kQuoteBackslashed, "quote and backslash", "a\"b\\c", R"("a\"b\\c")"},
      {kQuoteBackslashed, "controls as they are", "a\nb", "\"a\nb\""},
      {kPathEscape, "kept and escaped", "a-b_c.d~e/f g%h", "a-b_c.d~e/f%20g%25h"},
      {kPathEscape, "bytes upper-case", "\xc3\xa9?#", "%C3%A9%3F%23"},
      {kQueryEscape, "space as plus", "a b+c&d=e", "a+b%2Bc%26d%3De"},
      {kTerminalSafe, "ordinary text unchanged", "Request \"r\" failed: caf\u00e9 \u4e2d \U0001F600\n\tnext line",
       "Request \"r\" failed: caf\u00e9 \u4e2d \U0001F600\n\tnext line"},
      {kTerminalSafe, "backslashes and quotes stay", R"(C:\dir "x" \x1b)", R"(C:\dir "x" \x1b)"},
      {kTerminalSafe, "C0, CR and DEL", std::string("\x1b[2J\a\r\0\x7f", 8), R"(\x1b[2J\x07\x0d\x00\x7f)"},
      {kTerminalSafe, "C1 controls", "\u0085x\u009b2J", R"(\u0085x\u009b2J)"},
      {kTerminalSafe, "bidi embeddings, overrides and isolates",
       "\u202a\u202b\u202c\u202d\u202e\u2066\u2067\u2068\u2069",
       R"(\u202a\u202b\u202c\u202d\u202e\u2066\u2067\u2068\u2069)"},
      {kTerminalSafe, "other invisible format characters", "\u00ad\u061c\u200b\u200d\u200e\u2028\u2060\ufeff\U000E0041",
       R"(\u00ad\u061c\u200b\u200d\u200e\u2028\u2060\ufeff\U000e0041)"},
      {kTerminalSafe, "invalid UTF-8 repaired", "a\xff\xc3", "a\xef\xbf\xbd\xef\xbf\xbd"},
      {kTerminalSafe16, "short enough", "0123456789abcdef", "0123456789abcdef"},
      {kTerminalSafe16, "cut with a note", "0123456789abcdefXYZ", "0123456789abcdef... [3 more bytes not shown]"},
      {kTerminalSafe16, "the cut keeps whole characters", "0123456789abcde\u00e9zz",
       "0123456789abcde... [4 more bytes not shown]"},
      {kTerminalSafe16, "the cut keeps whole escapes", "0123456789abcd\x1bz",
       "0123456789abcd... [2 more bytes not shown]"},
      {kTerminalSafe16, "cutting twice counts what the first cut left out",
       "0123456789abcdefXYZ... [100 more bytes not shown]", "0123456789abcdef... [103 more bytes not shown]"},
      // Octal escapes never take the next digit; `?` is escaped against trigraphs.
      {kCStringLiteral, "bytes in a C++ literal",
       std::string("a\"\\?\?=\0"
                   "7\xff",
                   9),
       R"("a\042\134\077\077=\0007\377")"},
      {kCStringLiteral4, "a line per 4 bytes", "abcdefghij", "\"abcd\"\n  \"efgh\"\n  \"ij\""},
      {kTerminalSafe16, "a cut text stays as it is", "0123456789abcdef... [3 more bytes not shown]",
       "0123456789abcdef... [3 more bytes not shown]"},
  };
  // EXPECT carries on after a mismatch, so one run reports all failing rows by name.
  for (const auto& c : cases) EXPECT_EQ(Apply(c.fn, c.in), c.want) << c.name;
}

// Every rune AppendRune writes decodes back to itself; what cannot be
// written comes out as U+FFFD.
TEST(TextTest, AppendRuneRoundTrips) {
  // These sit at the edges of the encoded lengths: 0x7f is the last value that fits in one byte,
  // 0x7ff in two and 0xffff in three. U+FFFD is here because it must decode as a character in its
  // own right, although it also marks a failed write.
  const uint32_t runes[] = {0, 0x7f, 0x80, 0x7ff, 0x800, 0xfffd, 0xffff, 0x10000, 0x10ffff};
  for (uint32_t r : runes) {
    std::string s;
    AppendRune(s, r);
    uint32_t back = 0;
    size_t width = 0;
    ASSERT_TRUE(DecodeRune(s, 0, &back, &width)) << r;
    EXPECT_EQ(back, r);
    // The string holds just this rune, so the decoded width must use all of it; 0x800, for
    // example, takes three bytes.
    EXPECT_EQ(width, s.size());
  }
  // Both ends of the surrogate range, then the first value above the last code point. None of them
  // has a valid UTF-8 form.
  for (uint32_t r : {0xd800u, 0xdfffu, 0x110000u}) {
    std::string s;
    AppendRune(s, r);
    EXPECT_EQ(s, "\xef\xbf\xbd") << r;
  }
}

}  // namespace
}  // namespace base
