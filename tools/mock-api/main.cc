// kestrelon-mock-api: serves the in-memory platform until SIGTERM or SIGINT.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <string>

#include "server.h"

namespace {

constexpr const char* kUsage =
    "usage: kestrelon-mock-api [--port N] [--token TOKEN] [--tls-cert FILE --tls-key FILE]\n"
    "                          [--client-ca FILE] [--team LABEL] [--team-id UUID]\n"
    "                          [--url-file FILE] [--verbose]\n"
    "Serves an in-memory Kestrelon API (2023-11-01) on 127.0.0.1 and prints its base URL.\n"
    "Without --token, KESTRELON_API_TOKEN is the accepted bearer token.\n";

// Usage errors exit with 2, failures to start or to write the URL file with 1.
int Fail(const std::string& message) {
  std::cerr << "kestrelon-mock-api: " << message << "\n" << kUsage;
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  using kestrelon::mockapi::Options;
  Options options;
  std::string url_file;
  bool token_given = false;
  // The flags that take text, each with the variable it fills. Being in this map is also what
  // makes such a flag known.
  const std::map<std::string, std::string*> string_flags = {{"--token", &options.token},
                                                            {"--tls-cert", &options.tls_cert_file},
                                                            {"--tls-key", &options.tls_key_file},
                                                            {"--client-ca", &options.client_ca_file},
                                                            {"--team", &options.team},
                                                            {"--team-id", &options.team_id},
                                                            {"--url-file", &url_file}};
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i], value;
    bool inline_value = false;
    // Splits at the first equals sign only, so --token=a=b gives the value a=b.
    if (size_t eq = arg.find('='); arg.rfind("--", 0) == 0 && eq != std::string::npos) {
      value = arg.substr(eq + 1);
      arg = arg.substr(0, eq);
      inline_value = true;
    }
    if (arg == "--help" || arg == "-h") {
      std::cout << kUsage;
      return 0;
    }
    if (arg == "--verbose") {
      options.verbose = true;
      continue;
    }
    bool is_port = arg == "--port";
    auto it = string_flags.find(arg);
    if (!is_port && it == string_flags.end()) return Fail("unknown flag " + arg);
    if (!inline_value) {
      if (i + 1 >= argc) return Fail(arg + " needs a value");
      // Takes the next argument whatever it looks like, and moves i so that the loop does not read
      // it as a flag.
      value = argv[++i];
    }
    if (is_port) {
      char* end = nullptr;
      long port = std::strtol(value.c_str(), &end, 10);
      // strtol stops at the first character it cannot use, so 80x is refused because end points at
      // the x. The empty text needs its own test, as end is then at the closing zero. Port 0 is
      // allowed and lets the server pick a free one.
      if (value.empty() || *end != '\0' || port < 0 || port > 65535) return Fail("bad port " + value);
      options.port = static_cast<int>(port);
    } else {
      *it->second = value;
      // Set even for an empty value, so --token= keeps the environment variable from being read.
      token_given = token_given || arg == "--token";
    }
  }
  if (!token_given) {
    if (const char* env = std::getenv("KESTRELON_API_TOKEN")) options.token = env;
  }

  // Block the stop signals before any thread starts so that only sigwait sees them.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGINT);
  // New threads inherit this mask, so it must be set before server.Start.
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  kestrelon::mockapi::MockServer server(options);
  std::string error;
  if (!server.Start(&error)) {
    std::cerr << "kestrelon-mock-api: " << error << "\n";
    return 1;
  }
  if (!url_file.empty()) {
    // Written whole and then renamed, so a reader never sees half a URL.
    std::string tmp = url_file + ".tmp";
    // The stream is a temporary: it is flushed and closed at the end of this statement, before the
    // rename.
    std::ofstream(tmp) << server.base_url() << "\n";
    if (std::rename(tmp.c_str(), url_file.c_str()) != 0) {
      std::cerr << "kestrelon-mock-api: cannot write " << url_file << "\n";
      return 1;
    }
  }
  // Printed once the server is listening, and flushed by endl, so a parent process reading a pipe
  // gets the URL at once and can connect.
  std::cout << server.base_url() << std::endl;

  int sig = 0;
  // Holds the main thread here until a stop signal arrives; the server's own threads answer
  // requests meanwhile.
  sigwait(&stop_signals, &sig);
  server.Stop();
  if (!url_file.empty()) std::remove(url_file.c_str());
  return 0;
}
