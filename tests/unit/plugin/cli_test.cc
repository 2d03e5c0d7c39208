/*
 * Checks how the provider's command line is read, what the usage text says and when a home
 * directory counts as present. Flag cases are rows of arguments with the expected outcome, error
 * text and debug value, and one loop runs them through ParseFlags. The home directory test changes
 * HOME for the whole process, so it saves the old value first and puts it back at the end.
 */
#include "tf/plugin/cli.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tf::plugin {
namespace {

TEST(ParseFlags, GoFlagPackageRules) {
  struct Case {
    std::vector<std::string> args;
    FlagOutcome outcome;
    bool debug;
    std::string error;
  };
  const std::vector<Case> cases = {
      {{}, FlagOutcome::kRun, false, ""},
      {{"-debug"}, FlagOutcome::kRun, true, ""},
      {{"--debug"}, FlagOutcome::kRun, true, ""},
      {{"-debug=true"}, FlagOutcome::kRun, true, ""},
      {{"-debug=T"}, FlagOutcome::kRun, true, ""},
      {{"-debug=1"}, FlagOutcome::kRun, true, ""},
      {{"-debug=false"}, FlagOutcome::kRun, false, ""},
      {{"-debug", "-debug=0"}, FlagOutcome::kRun, false, ""},
      // A bool flag takes no separate value: "false" ends the flags.
      {{"-debug", "false"}, FlagOutcome::kRun, true, ""},
      {{"positional", "-debug"}, FlagOutcome::kRun, false, ""},
      {{"--", "-debug"}, FlagOutcome::kRun, false, ""},
      {{"-"}, FlagOutcome::kRun, false, ""},
      {{"-h"}, FlagOutcome::kHelp, false, ""},
      {{"-help"}, FlagOutcome::kHelp, false, ""},
      {{"--help"}, FlagOutcome::kHelp, false, ""},
      {{"-debug", "-h"}, FlagOutcome::kHelp, true, ""},
      {{"-bogus"}, FlagOutcome::kError, false, "flag provided but not defined: -bogus"},
      {{"-bogus=1"}, FlagOutcome::kError, false, "flag provided but not defined: -bogus"},
      {{"-Debug"}, FlagOutcome::kError, false, "flag provided but not defined: -Debug"},
      {{"-debug=yes"}, FlagOutcome::kError, false, "invalid boolean value \"yes\" for -debug: parse error"},
      {{"-debug="}, FlagOutcome::kError, false, "invalid boolean value \"\" for -debug: parse error"},
      {{"---debug"}, FlagOutcome::kError, false, "bad flag syntax: ---debug"},
      {{"-=x"}, FlagOutcome::kError, false, "bad flag syntax: -=x"},
  };
  for (const Case& c : cases) {
    // Names the row in a failure by its first two arguments, so "-debug false" reads differently
    // from "-debug". An empty list has no args[0] to read, hence "(none)".
    std::string label = c.args.empty() ? "(none)" : c.args[0] + (c.args.size() > 1 ? " " + c.args[1] : "");
    FlagResult r = ParseFlags(c.args);
    EXPECT_EQ(r.outcome, c.outcome) << label;
    EXPECT_EQ(r.error, c.error) << label;
    // For help and error outcomes the debug column is not compared, so the true in the "-debug -h"
    // row has no effect.
    if (c.outcome == FlagOutcome::kRun) {
      EXPECT_EQ(r.debug, c.debug) << label;
    }
  }
}

TEST(ParseFlags, UsageNamesTheProgramAndTheFlag) {
  EXPECT_EQ(Usage("/bin/p"),
            "Usage of /bin/p:\n  -debug\n    \tset to true to run the provider with support for debuggers\n");
}

TEST(HomeDirectory, NonEmptyHomeNeedsNoLookup) {
  // HOME pointing nowhere real still counts; the account lookup covers an
  // empty HOME (the account running the tests has a passwd entry).
  const char* saved = std::getenv("HOME");
  // Copied before setenv runs, because the pointer from getenv may go stale once the variable
  // changes. Afterwards saved serves only as a null check, which tells an unset HOME from an empty
  // one.
  std::string keep = saved ? saved : "";
  setenv("HOME", "/does/not/exist", 1);
  EXPECT_TRUE(HasHomeDirectory());
  setenv("HOME", "", 1);
  EXPECT_TRUE(HasHomeDirectory());
  if (saved)
    setenv("HOME", keep.c_str(), 1);
  else
    unsetenv("HOME");
}

}  // namespace
}  // namespace tf::plugin
