/*
 * Turns a provider binary's command line into a running plugin and an exit status. Main acts on
 * the outcome of ParseFlags: help and errors end the process early, anything else fills
 * ServeOptions and enters Serve. Messages go to stderr, because Serve prints its handshake line on
 * stdout. Main does not check for a home directory, so a binary has to call RequireHomeDirectory
 * itself beforehand.
 */
#include "tf/plugin/cli.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <vector>

#include "base/text.h"
#include "tf/plugin/serve.h"

namespace tf::plugin {

bool HasHomeDirectory() {
  const char* home = std::getenv("HOME");
  if (home && *home) return true;
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf returns -1 when the system sets no limit, hence the fallback size.
  std::vector<char> buf(size > 0 ? static_cast<size_t>(size) : 16384);
  passwd pw{};
  passwd* found = nullptr;
  // A user without an entry is not an error to getpwuid_r: it returns 0 and leaves `found` null.
  if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found) != 0 || !found) return false;
  return found->pw_dir && *found->pw_dir;
}

void RequireHomeDirectory() {
  if (HasHomeDirectory()) return;
  std::fputs("Error obtaining home directory, please define environment variable HOME.\n", stderr);
  std::fflush(stderr);
  _exit(1);
}

namespace {

// strconv.ParseBool's accepted spellings.
bool ParseBool(const std::string& s, bool& out) {
  for (const char* t : {"1", "t", "T", "TRUE", "true", "True"})
    if (s == t) return out = true, true;
  for (const char* f : {"0", "f", "F", "FALSE", "false", "False"})
    if (s == f) return out = false, true;
  return false;
}

}  // namespace

FlagResult ParseFlags(const std::vector<std::string>& args) {
  FlagResult r;
  for (const std::string& arg : args) {
    if (arg.size() < 2 || arg[0] != '-') break;
    size_t minuses = arg[1] == '-' ? 2 : 1;
    if (minuses == 2 && arg.size() == 2) break;  // "--" ends the flags
    std::string name = arg.substr(minuses);
    // "---debug" leaves "-debug" here and "-=1" leaves "=1"; both are syntax errors.
    if (name.empty() || name[0] == '-' || name[0] == '=') {
      r.outcome = FlagOutcome::kError;
      r.error = "bad flag syntax: " + arg;
      return r;
    }
    std::string value;
    bool has_value = false;
    // Only the first '=' splits, and the value is copied before `name` is cut. "-debug=" yields an
    // empty value, which ParseBool rejects.
    if (size_t eq = name.find('='); eq != std::string::npos) {
      value = name.substr(eq + 1);
      name.resize(eq);
      has_value = true;
    }
    if (name != "debug") {
      if (name == "h" || name == "help") {
        r.outcome = FlagOutcome::kHelp;
        return r;
      }
      r.outcome = FlagOutcome::kError;
      r.error = "flag provided but not defined: -" + name;
      return r;
    }
    // A bare flag never takes the next argument: in "-debug false", debug becomes true and "false"
    // ends the parsing. When the flag is repeated, the last one wins.
    if (!has_value) {
      r.debug = true;
    } else if (!ParseBool(value, r.debug)) {
      r.outcome = FlagOutcome::kError;
      r.error = "invalid boolean value " + base::QuoteBackslashed(value) + " for -debug: parse error";
      return r;
    }
  }
  return r;
}

std::string Usage(std::string_view program) {
  return "Usage of " + std::string(program) +
         ":\n  -debug\n    \tset to true to run the provider with support for debuggers\n";
}

int Main(int argc, char** argv, ProviderFactory factory, std::string address, std::string_view schema_reply) {
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  const std::string program = argc > 0 ? argv[0] : "provider";
  FlagResult flags = ParseFlags(args);
  if (flags.outcome == FlagOutcome::kHelp) {
    std::fputs(Usage(program).c_str(), stderr);
    return 0;
  }
  if (flags.outcome == FlagOutcome::kError) {
    std::fprintf(stderr, "%s\n%s", flags.error.c_str(), Usage(program).c_str());
    return 2;
  }
  ServeOptions options;
  options.factory = std::move(factory);
  options.address = std::move(address);
  options.debug = flags.debug;
  options.schema_reply = schema_reply;
  base::Status status = Serve(options);
  if (!status.ok()) {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S", &local);
    std::fprintf(stderr, "%s %s\n", stamp, status.error().message.c_str());
    return 1;
  }
  // Reached only when Serve returns early because its parent process has changed; a normal stop
  // ends inside Serve with _exit(0).
  return 0;
}

}  // namespace tf::plugin
