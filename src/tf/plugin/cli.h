// The process entry shared by every provider binary: home-directory check,
// the one "debug" flag (parsed the way Go's flag package does), Serve, and
// the exit status.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "tf/provider.h"

namespace tf::plugin {

// HOME when set and non-empty, else the account database's entry.
bool HasHomeDirectory();
// Prints "Error obtaining home directory, please define environment variable
// HOME." and exits 1 when there is none. Runs before anything else.
void RequireHomeDirectory();

enum class FlagOutcome { kRun, kHelp, kError };
struct FlagResult {
  FlagOutcome outcome = FlagOutcome::kRun;
  bool debug = false;
  std::string error;  // for kError, the parser's message
};
// Arguments after the program name: -debug, --debug, -debug=<bool>, -h,
// -help; parsing stops at "--" or the first non-flag argument.
FlagResult ParseFlags(const std::vector<std::string>& args);
std::string Usage(std::string_view program);

// Parses the flags, serves and returns the exit status: 0 after a normal
// end or -h, 2 for a bad flag, 1 when serving fails (the error logged with a
// "YYYY/MM/DD HH:MM:SS " prefix on stderr). `schema_reply`: see
// ServeOptions::schema_reply.
int Main(int argc, char** argv, ProviderFactory factory, std::string address, std::string_view schema_reply = {});

}  // namespace tf::plugin
