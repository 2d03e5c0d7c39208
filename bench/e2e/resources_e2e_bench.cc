// terraform apply of 100 collections and 100 collection instances against
// kestrelon-mock-api, next to an apply of 200 terraform_data resources (no
// plugin at all): the wall-time ratio and the provider's peak RSS.
//
// The peak RSS of the plugin processes is taken with a wrapper: the
// dev_overrides directory holds a link named terraform-provider-kestrelon to
// this program, which (seeing KESTRELON_BENCH_REAL_PROVIDER) runs the real
// provider as its child, passes stdio through, and records the child's
// peak resident set (VmHWM, read until it exits). Terraform starts the provider several times per
// apply (validate, plan, apply); the figure is the largest of them. With
// KESTRELON_BENCH_CPU_DIR it also records each process's CPU time
// (bench/plugin/cpu_per_resource.py).
//
// Every iteration starts a fresh stand-in and a fresh state; only the apply
// itself is timed. Needs terraform on PATH; skips otherwise.
#include <benchmark/benchmark.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
constexpr int kResources = 200;  // 100 collections + 100 instances, or 200 terraform_data
constexpr const char* kToken = "bench-token-3f9a";

// ---- wrapper mode -----------------------------------------------------------

// A "<field> <n> kB" line of a /proc/PID/status file; 0 once it is gone.
long StatusKiB(const std::string& path, const std::string& field) {
  std::ifstream status(path);
  for (std::string l; std::getline(status, l);)
    if (l.rfind(field, 0) == 0) return std::atol(l.c_str() + field.size());
  return 0;
}

int RunAsProviderWrapper(const char* real, int argc, char** argv) {
  std::vector<char*> args = {const_cast<char*>(real)};
  for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
  args.push_back(nullptr);
  pid_t pid;
  if (posix_spawn(&pid, real, nullptr, nullptr, args.data(), environ) != 0) return 1;
  // Terraform stops plugins with a signal at worst; hand it on.
  for (int sig : {SIGINT, SIGTERM}) signal(sig, SIG_IGN);
  // The peak is the child's VmHWM, read every 2 ms until it exits: wait4's
  // ru_maxrss comes from the kernel's per-CPU approximate RSS counters and
  // falls short of the resident pages by up to a megabyte for a process
  // whose threads run on several cores.
  const bool measure = std::getenv("KESTRELON_BENCH_RSS_DIR") || std::getenv("KESTRELON_BENCH_CPU_DIR");
  long peak_kib = 0;
  if (measure) {
    const int exited = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    const std::string status_path = "/proc/" + std::to_string(pid) + "/status";
    for (;;) {
      peak_kib = std::max(peak_kib, StatusKiB(status_path, "VmHWM:"));
      pollfd p{exited, POLLIN, 0};
      if (exited < 0 || poll(&p, 1, 2) != 0) break;
    }
    if (exited >= 0) close(exited);
  }
  int status = 0;
  struct rusage usage {};
  while (wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
  }
  peak_kib = std::max(peak_kib, usage.ru_maxrss);
  if (const char* dir = std::getenv("KESTRELON_BENCH_RSS_DIR")) {
    std::ofstream(std::string(dir) + "/" + std::to_string(pid)) << peak_kib << "\n";  // KiB
  }
  // The process's CPU time, user and system, in microseconds (and its peak RSS in KiB).
  if (const char* dir = std::getenv("KESTRELON_BENCH_CPU_DIR")) {
    auto us = [](const timeval& t) { return static_cast<long long>(t.tv_sec) * 1000000 + t.tv_usec; };
    std::ofstream(std::string(dir) + "/" + std::to_string(pid))
        << us(usage.ru_utime) << " " << us(usage.ru_stime) << " " << peak_kib << "\n";
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

// ---- processes --------------------------------------------------------------

bool HaveTerraform() {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path ? path : "");
  for (std::string d; std::getline(dirs, d, ':');)
    if (!d.empty() && access((d + "/terraform").c_str(), X_OK) == 0) return true;
  return false;
}

std::vector<char*> CStrings(std::vector<std::string>& v) {
  std::vector<char*> out;
  for (auto& s : v) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

pid_t Spawn(std::vector<std::string> argv, std::vector<std::string> env, const fs::path& cwd, const fs::path& log) {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  posix_spawn_file_actions_adddup2(&fa, 1, 2);
  posix_spawn_file_actions_addchdir_np(&fa, cwd.c_str());
  auto a = CStrings(argv);
  auto e = CStrings(env);
  pid_t pid = -1;
  if (posix_spawnp(&pid, a[0], &fa, nullptr, a.data(), e.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&fa);
  return pid;
}

int Wait(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// tests/e2e/harness's command line; its output goes to dir/harness.log.
int Harness(std::vector<std::string> args, const fs::path& dir) {
  args.insert(args.begin(), {KESTRELON_PYTHON, KESTRELON_HARNESS});
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) env.emplace_back(*e);
  pid_t pid = Spawn(std::move(args), env, dir, dir / "harness.log");
  return pid > 0 ? Wait(pid) : -1;
}

// Started and stopped through the end-to-end harness, outside the timed part.
class StandIn {
 public:
  explicit StandIn(const fs::path& dir) : dir_(dir / "stand-in") {
    if (Harness({"stand-in", "start", dir_.string(), KESTRELON_MOCK_API, "--token", kToken}, dir) == 0) {
      std::ifstream(dir_ / "mock-url") >> url_;
    }
  }
  ~StandIn() { Harness({"stand-in", "stop", dir_.string()}, dir_.parent_path()); }
  const std::string& url() const { return url_; }

 private:
  fs::path dir_;
  std::string url_;
};

// ---- workspaces -------------------------------------------------------------

struct Workspace {
  fs::path root, dir, rss_dir;
  std::vector<std::string> env;
};

const char* kKestrelonConfig = R"(terraform {
  required_providers {
    kestrelon = { source = "kestrelon/kestrelon" }
  }
}
provider "kestrelon" {}

resource "kestrelon_collection" "c" {
  count        = 100
  slug         = "bench-${count.index}"
  display_name = "Bench ${count.index}"
}

resource "kestrelon_collection_instance" "i" {
  count           = 100
  collection_slug = kestrelon_collection.c[count.index].slug
  id              = "device-${count.index}"
  data            = jsonencode({ serial = "SN${count.index}", tags = ["a", "b"], n = count.index })
}
)";

const char* kTerraformDataConfig = R"(resource "terraform_data" "d" {
  count = 200
  input = { serial = "SN${count.index}", tags = ["a", "b"], n = count.index }
}
)";

Workspace MakeWorkspace(const std::string& name, const char* config) {
  Workspace ws;
  ws.root = fs::temp_directory_path() / ("kestrelon-bench-" + name + "-" + std::to_string(getpid()));
  fs::remove_all(ws.root);
  ws.dir = ws.root / "ws";
  ws.rss_dir = ws.root / "rss";
  fs::create_directories(ws.dir);
  fs::create_directories(ws.rss_dir);
  fs::create_directories(ws.root / "plugins");
  // The wrapper stands where Terraform looks for the provider.
  fs::create_symlink(fs::read_symlink("/proc/self/exe"), ws.root / "plugins" / "terraform-provider-kestrelon");
  Harness({"cli-config", (ws.root / "cli.tfrc").string(), "--dev-override",
           "kestrelon/kestrelon=" + (ws.root / "plugins").string()},
          ws.root);
  std::ofstream(ws.dir / "main.tf") << config;
  for (char** e = environ; *e; ++e) {
    std::string kv = *e;
    if (kv.rfind("TF_", 0) != 0 && kv.rfind("KESTRELON_", 0) != 0) ws.env.push_back(kv);
  }
  ws.env.push_back("TF_CLI_CONFIG_FILE=" + (ws.root / "cli.tfrc").string());
  ws.env.push_back("TF_IN_AUTOMATION=1");
  ws.env.push_back("CHECKPOINT_DISABLE=1");
  ws.env.push_back(std::string("KESTRELON_API_TOKEN=") + kToken);
  ws.env.push_back(std::string("KESTRELON_BENCH_REAL_PROVIDER=") + KESTRELON_PROVIDER);
  ws.env.push_back("KESTRELON_BENCH_RSS_DIR=" + ws.rss_dir.string());
  return ws;
}

// One timed apply on a fresh state (and a fresh stand-in); false on failure.
bool TimedApply(Workspace& ws, bool with_stand_in, double* seconds, long* peak_kib) {
  fs::remove(ws.dir / "terraform.tfstate");
  fs::remove(ws.dir / "terraform.tfstate.backup");
  for (const auto& f : fs::directory_iterator(ws.rss_dir)) fs::remove(f.path());
  std::optional<StandIn> stand_in;
  std::vector<std::string> env = ws.env;
  if (with_stand_in) {
    stand_in.emplace(ws.root);
    if (stand_in->url().empty()) return false;
    env.push_back("KESTRELON_API_URL=" + stand_in->url());
  }
  auto started = std::chrono::steady_clock::now();
  pid_t pid =
      Spawn({"terraform", "apply", "-auto-approve", "-input=false", "-no-color"}, env, ws.dir, ws.root / "apply.log");
  int rc = pid > 0 ? Wait(pid) : -1;
  *seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  *peak_kib = 0;
  for (const auto& f : fs::directory_iterator(ws.rss_dir)) {
    long kib = 0;
    std::ifstream(f.path()) >> kib;
    *peak_kib = std::max(*peak_kib, kib);
  }
  return rc == 0;
}

// Each iteration: one apply of each configuration. The manual time is the
// kestrelon apply; the counters give both and their ratio.
void BM_Apply200(benchmark::State& state) {
  if (!HaveTerraform()) {
    state.SkipWithError("terraform CLI not on PATH");
    return;
  }
  Workspace kestrelon = MakeWorkspace("kestrelon", kKestrelonConfig);
  Workspace baseline = MakeWorkspace("terraform-data", kTerraformDataConfig);
  double kestrelon_total = 0, baseline_total = 0;
  long peak = 0;
  for (auto _ : state) {
    double k = 0, b = 0;
    long rss = 0, unused = 0;
    if (!TimedApply(baseline, false, &b, &unused) || !TimedApply(kestrelon, true, &k, &rss)) {
      state.SkipWithError(("apply failed; see " + kestrelon.root.string() + "/apply.log").c_str());
      return;
    }
    state.SetIterationTime(k);
    kestrelon_total += k, baseline_total += b;
    peak = std::max(peak, rss);
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["kestrelon_s"] = kestrelon_total / n;
  state.counters["terraform_data_s"] = baseline_total / n;
  state.counters["ratio"] = kestrelon_total / baseline_total;
  state.counters["provider_peak_rss_MB"] = static_cast<double>(peak) / 1024.0;
  state.counters["resources"] = kResources;
  fs::remove_all(kestrelon.root);
  fs::remove_all(baseline.root);
}
BENCHMARK(BM_Apply200)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  if (const char* real = std::getenv("KESTRELON_BENCH_REAL_PROVIDER")) return RunAsProviderWrapper(real, argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
