/*
 * Checks a formatter that follows the conventions of Go's fmt, including the marks it writes in
 * the output for a wrong, missing or surplus argument instead of failing. It also covers the
 * helper that prepares a Terraform string for a %q slot.
 */
#include "provider/messages/format.h"

#include <gtest/gtest.h>

#include <any>
#include <memory>
#include <string>

#include "tf/value.h"

namespace kestrelon::provider::messages {
namespace {

TEST(SprintfTest, RendersVerbsAsGo) {
  const base::Error err{"dial tcp: connection refused"};
  struct Case {
    std::string got;
    std::string want;
  };
  // The calls run while the table is built, so the loop merely compares texts. An unsuitable
  // argument is shown with its type and value, as in %!d(string=x), and surplus ones are listed at
  // the end.
  const Case cases[] = {
      {Sprintf("%s|%q|%v", "a\"b", "a\"b", "a\"b"), "a\"b|\"a\\\"b\"|a\"b"},
      {Sprintf("status %d of %d", 404, int64_t{-3}), "status 404 of -3"},
      {Sprintf("%v %s %q", err, err, err),
       "dial tcp: connection refused dial tcp: connection refused \"dial tcp: connection refused\""},
      {Sprintf("%v %t", true, false), "true false"},
      {Sprintf("100%% done"), "100% done"},
      // A display form in a %q slot is quoted a second time.
      {Sprintf("Failed to create authority %q: %v", tf::String::Of("my-ca").Display(), err),
       "Failed to create authority \"\\\"my-ca\\\"\": dial tcp: connection refused"},
      {Sprintf("%q", tf::String::Null().Display()), "\"<null>\""},
      {Sprintf("%q", "tab\there\n\x01"), "\"tab\\there\\n\\x01\""},
      {Sprintf("%q", ""), "\"\""},
      // Mismatches, missing and extra arguments, as Go's fmt writes them.
      {Sprintf("%d", "x"), "%!d(string=x)"},
      {Sprintf("%s", 5), "%!s(int=5)"},
      {Sprintf("%d", true), "%!d(bool=true)"},
      {Sprintf("%s and %s", "one"), "one and %!s(MISSING)"},
      {Sprintf("only", "x", 2), "only%!(EXTRA string=x, int=2)"},
      {Sprintf("end %"), "end %!(NOVERB)"},
      {Sprintf("%x", "a"), "%!x(string=a)"},
      {Sprintf("%T %T %T %T", "s", 1, int64_t{1}, false), "string int int64 bool"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

// A Display() form already has quotes, so %q would quote it again. QuotedSlot avoids that: "errs"
// comes out quoted once, and null and unknown still appear as <null> and <unknown> within the
// quotes.
TEST(SprintfTest, QuotedSlotQuotesANameOnce) {
  struct Case {
    tf::String value;
    std::string want;
  };
  const Case cases[] = {
      {tf::String::Of("errs"), R"(Failed to create collection "errs")"},
      {tf::String::Of(""), R"(Failed to create collection "")"},
      {tf::String::Of("a\"b"), R"(Failed to create collection "a\"b")"},
      {tf::String::Null(), R"(Failed to create collection "<null>")"},
      {tf::String::Unknown(), R"(Failed to create collection "<unknown>")"},
  };
  for (const auto& c : cases) EXPECT_EQ(Sprintf("Failed to create collection %q", QuotedSlot(c.value)), c.want);
}

// The text for an arbitrary C++ type is not pinned, as it may depend on the toolchain. The check
// is that there is one and that it carries no %! error mark.
TEST(SprintfTest, TypeOfProviderData) {
  EXPECT_EQ(Sprintf("got: %T.", std::any()), "got: <nil>.");
  const std::string named = Sprintf("%T", std::any(std::string("x")));
  EXPECT_FALSE(named.empty());
  EXPECT_EQ(named.find("%!"), std::string::npos) << named;
}

}  // namespace
}  // namespace kestrelon::provider::messages
