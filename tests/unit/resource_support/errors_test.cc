/*
 * Checks how an API error body becomes text for a diagnostic, and how a list of diagnostics
 * becomes a single error. A string found under "message" is used alone, and a body that does not
 * fit that shape is shown whole. Either way the text is then escaped and cut to a maximum length
 * before a user sees it.
 */
#include "provider/messages/errors.h"

#include <gtest/gtest.h>

#include <sstream>
#include <streambuf>
#include <string>

namespace kestrelon::provider::messages {
namespace {

TEST(APIErrorMsgTest, Table) {
  struct Case {
    std::string body, want;
  };
  // A null or absent message gives an empty text, but one of the wrong type, such as 42, gives
  // back the entire body. The member name matches in any letter case.
  const Case cases[] = {
      {R"({"message":"not found"})", "not found"},
      {"upstream timeout", "upstream timeout"},
      {"{}", ""},
      {"", ""},
      {R"({"message":null})", ""},
      {"null", ""},
      {R"({"message":42})", R"({"message":42})"},
      {R"(["message"])", R"(["message"])"},
      {R"("text")", R"("text")"},
      {R"({"message":"boom","code":7})", "boom"},
      {R"({"Message":"any case"})", "any case"},
      {R"({"message":"a\nb \u003c"})", "a\nb <"},
      {R"({"message":"unterminated)", R"({"message":"unterminated)"},
  };
  for (const auto& c : cases) EXPECT_EQ(APIErrorMsg(c.body), c.want) << c.body;
}

TEST(APIErrorMsgTest, ServerTextIsSafeForATerminal) {
  struct Case {
    std::string name, body, want;
  };
  const std::string page = "<html>" + std::string(200 * 1024, 'x') + "</html>";
  // In the last row the two-byte character would straddle the limit, so it is dropped whole: its 2
  // bytes and "zz" make the 4 reported. The CSI literal is split because a hex escape would
  // otherwise swallow the following "2".
  const Case cases[] = {
      {"ANSI escape in a plain body", "\x1b[31mred\x1b[0m", "\\x1b[31mred\\x1b[0m"},
      {"ANSI escape in the message", R"({"message":"\u001b]0;title\u0007 done"})", "\\x1b]0;title\\x07 done"},
      {"newline and tab stay, CR and DEL do not", "a\nb\tc\rd\x7f", "a\nb\tc\\x0dd\\x7f"},
      {"C1 control (CSI)",
       "x\xc2\x9b"
       "2Jy",
       "x\\u009b2Jy"},
      {"other text untouched", "caf\xc3\xa9 \xe2\x82\xac", "caf\xc3\xa9 \xe2\x82\xac"},
      {"a long page is cut with a note", page,
       page.substr(0, kMaxServerTextBytes) + "... [" + std::to_string(page.size() - kMaxServerTextBytes) +
           " more bytes not shown]"},
      {"the cut keeps whole characters", std::string(kMaxServerTextBytes - 1, 'a') + "\xc3\xa9zz",
       std::string(kMaxServerTextBytes - 1, 'a') + "... [4 more bytes not shown]"},
  };
  for (const auto& c : cases) EXPECT_EQ(APIErrorMsg(c.body), c.want) << c.name;
}

// A stream whose reads fail part way.
class FailingBuf : public std::streambuf {
 protected:
  // Throws on the first read, so the stream fails before delivering a byte, and the caller must
  // get a fixed text instead of an exception.
  int_type underflow() override { throw std::ios_base::failure("read error"); }
};

TEST(APIErrorMsgTest, Streams) {
  std::istringstream ok(R"({"message":"boom"})");
  EXPECT_EQ(APIErrorMsg(ok), "boom");
  FailingBuf buf;
  std::istream failing(&buf);
  EXPECT_EQ(APIErrorMsg(failing), "Failed to read Kestrelon API response");
}

TEST(DiagnosticsToErrTest, Table) {
  tf::Diagnostics none;
  EXPECT_FALSE(DiagnosticsToErr(none).has_value());

  tf::Diagnostics warnings;
  warnings.AddWarning("W", "w");
  EXPECT_FALSE(DiagnosticsToErr(warnings).has_value());

  tf::Diagnostics mixed;
  mixed.AddWarning("W", "w");
  mixed.AddError("S", "D");
  mixed.AddError("S2", "D2");
  // Warnings are skipped and the first error alone is converted, so "S2" does not appear.
  auto err = DiagnosticsToErr(mixed);
  ASSERT_TRUE(err.has_value());
  EXPECT_EQ(err->message, "S: D");

  tf::Diagnostics attribute;
  // The detail holds a %q to show that it is copied as text and not used as a format.
  attribute.AddAttributeError(tf::Path::Root("x"), "Bad", "value %q");
  EXPECT_EQ(DiagnosticsToErr(attribute)->message, "Bad: value %q");
}

}  // namespace
}  // namespace kestrelon::provider::messages
