#include "tf/log.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <nlohmann/json.hpp>

#include "base/text.h"
namespace tf::log {

namespace {

struct Sink {
  std::mutex mu;
  int fd = 2;
  bool initialized = false;
  std::string module = "provider";
  Level level = Level::kTrace;   // ours: TF_LOG_PROVIDER_<TYPE>
  Level client = Level::kTrace;  // the lowest level the client keeps
  // The lowest level written, the larger of the two: read without the lock
  // on every call, so that a line nobody keeps costs nothing. kUnset until
  // the level is known.
  std::atomic<int> threshold{kUnset};
  static constexpr int kUnset = -1;
  void Update() { threshold.store(static_cast<int>(std::max(level, client)), std::memory_order_release); }
};

Sink& TheSink() {
  static Sink* s = new Sink();  // never destroyed: threads may log during exit
  return *s;
}

thread_local Fields t_scoped;

Level ParseLevel(const char* env) {
  if (!env) return Level::kTrace;
  std::string v(env);
  size_t b = v.find_first_not_of(" \t\r\n");
  size_t e = v.find_last_not_of(" \t\r\n");
  v = b == std::string::npos ? "" : v.substr(b, e - b + 1);
  for (auto& c : v) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (v == "debug") return Level::kDebug;
  if (v == "info") return Level::kInfo;
  if (v == "warn") return Level::kWarn;
  if (v == "error") return Level::kError;
  if (v == "off") return Level::kOff;
  return Level::kTrace;  // unset or not a level: everything, as the Go SDK does
}

const char* LevelName(Level l) {
  switch (l) {
    case Level::kTrace:
      return "trace";
    case Level::kDebug:
      return "debug";
    case Level::kInfo:
      return "info";
    case Level::kWarn:
      return "warn";
    case Level::kError:
      return "error";
    default:
      return "off";
  }
}

void Quote(std::string_view s, std::string& out) { base::AppendJSONString(out, s, base::JSONEscape::kHTMLSafe); }

std::string Timestamp() {
  timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  tm local;
  localtime_r(&ts.tv_sec, &local);
  char buf[64];
  size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &local);
  std::snprintf(buf + n, sizeof buf - n, ".%06ld", ts.tv_nsec / 1000);
  std::string out(buf);
  long off = local.tm_gmtoff;
  if (off == 0) return out + "Z";
  char sign = off < 0 ? '-' : '+';
  if (off < 0) off = -off;
  std::snprintf(buf, sizeof buf, "%c%02ld:%02ld", sign, off / 3600, (off % 3600) / 60);
  return out + buf;
}

void WriteAll(int fd, const std::string& line) {
  size_t done = 0;
  while (done < line.size()) {
    ssize_t w = ::write(fd, line.data() + done, line.size() - done);
    if (w < 0) {
      if (errno == EINTR) continue;
      return;
    }
    done += static_cast<size_t>(w);
  }
}

// The level Terraform keeps the plugin's lines at: TF_LOG_PROVIDER, else
// TF_LOG, upper-cased as Terraform reads them; neither set keeps nothing.
Level ClientLevel() {
  const char* provider = std::getenv("TF_LOG_PROVIDER");
  const char* env = provider && *provider ? provider : std::getenv("TF_LOG");
  if (!env || !*env) return Level::kOff;
  std::string v(env);
  for (auto& c : v) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (v == "DEBUG") return Level::kDebug;
  if (v == "INFO") return Level::kInfo;
  if (v == "WARN") return Level::kWarn;
  if (v == "ERROR") return Level::kError;
  if (v == "OFF") return Level::kOff;
  return Level::kTrace;  // TRACE, JSON, or a value Terraform warns about and reads as TRACE
}

int Threshold(Sink& s) {
  int t = s.threshold.load(std::memory_order_acquire);
  if (t != Sink::kUnset) return t;
  std::lock_guard<std::mutex> lock(s.mu);
  if (!s.initialized) {
    s.level = ParseLevel(std::getenv("TF_LOG_PROVIDER_PROVIDER"));
    s.initialized = true;
    s.Update();
  }
  return s.threshold.load(std::memory_order_acquire);
}

void Emit(Level level, std::string_view message, const Fields& fields) {
  Sink& s = TheSink();
  const int threshold = Threshold(s);
  if (threshold == static_cast<int>(Level::kOff) || static_cast<int>(level) < threshold) return;
  // Scoped fields first, then the call's own, which win.
  Fields all = t_scoped;
  for (const auto& [k, v] : fields) all[k] = v;
  std::string line = "{\"@level\":\"";
  line += LevelName(level);
  line += "\",\"@message\":";
  // Messages and field values may carry server text (names, ids, headers):
  // Terraform writes them to the terminal as they stand, so they are made
  // safe for it as diagnostics are.
  Quote(base::TerminalSafe(message), line);
  line += ",\"@module\":";
  std::lock_guard<std::mutex> lock(s.mu);
  Quote(s.module, line);
  line += ",\"@timestamp\":\"" + Timestamp() + "\"";
  for (const auto& [k, v] : all) {
    if (!k.empty() && k[0] == '@') continue;  // reserved keys stay ours
    line += ',';
    Quote(k, line);
    line += ':';
    Quote(base::TerminalSafe(v), line);
  }
  line += "}\n";
  WriteAll(s.fd, line);
}

void Redact(nlohmann::ordered_json& j, const std::vector<std::string>& members) {
  if (j.is_object()) {
    for (const auto& m : members) j.erase(m);
    for (auto& [_, v] : j.items()) Redact(v, members);
  } else if (j.is_array()) {
    for (auto& v : j) Redact(v, members);
  }
}

}  // namespace

void Trace(const base::Context&, std::string_view message, const Fields& fields) {
  Emit(Level::kTrace, message, fields);
}
void Debug(const base::Context&, std::string_view message, const Fields& fields) {
  Emit(Level::kDebug, message, fields);
}
void Info(const base::Context&, std::string_view message, const Fields& fields) { Emit(Level::kInfo, message, fields); }
void Warn(const base::Context&, std::string_view message, const Fields& fields) { Emit(Level::kWarn, message, fields); }
void Error(const base::Context&, std::string_view message, const Fields& fields) {
  Emit(Level::kError, message, fields);
}

std::string RedactJSON(std::string_view json, const std::vector<std::string>& members) {
  nlohmann::ordered_json j = nlohmann::ordered_json::parse(json.begin(), json.end(), nullptr, false);
  if (j.is_discarded()) return "<redacted: not JSON>";
  Redact(j, members);
  return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

bool Enabled(Level level) {
  const int threshold = Threshold(TheSink());
  return threshold != static_cast<int>(Level::kOff) && static_cast<int>(level) >= threshold;
}

ScopedFields::ScopedFields(Fields fields) : previous_(t_scoped) {
  for (auto& [k, v] : fields) t_scoped[k] = std::move(v);
}

ScopedFields::~ScopedFields() { t_scoped = std::move(previous_); }

void Init(std::string_view module, std::string_view provider_address) {
  (void)provider_address;
  Sink& s = TheSink();
  std::lock_guard<std::mutex> lock(s.mu);
  // Our own copy of stderr: later redirection of fd 2 must not move the log.
  int fd = ::fcntl(2, F_DUPFD_CLOEXEC, 3);
  if (fd >= 0) {
    if (s.fd != 2) ::close(s.fd);
    s.fd = fd;
  }
  s.module.clear();
  for (char c : module) s.module += c == '-' ? '_' : c;
  if (s.module.empty()) s.module = "provider";
  std::string env = "TF_LOG_PROVIDER_";
  for (char c : s.module) env += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  s.level = ParseLevel(std::getenv(env.c_str()));
  s.initialized = true;
  s.Update();
}

void FollowClientLevel() {
  Sink& s = TheSink();
  std::lock_guard<std::mutex> lock(s.mu);
  s.client = ClientLevel();
  s.Update();
}

}  // namespace tf::log
