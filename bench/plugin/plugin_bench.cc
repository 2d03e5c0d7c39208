// Whole-process figures of the plugin server, measured the way Terraform
// uses it: start with go-plugin's environment, wait for the handshake line,
// speak mTLS gRPC, shut down through the controller.
//
//   plugin_bench [--benchmark_filter=...]   (PLUGIN_BENCH_BINARY=[label=]<path>,... adds binaries)
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <grpcpp/grpcpp.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "grpc_controller.grpc.pb.h"
#include "tfplugin6.grpc.pb.h"

namespace {

struct ClientCertificate {
  std::string key_pem;
  std::string cert_pem;
};

std::string BioText(BIO* bio) {
  char* data = nullptr;
  long len = BIO_get_mem_data(bio, &data);
  return std::string(data, len > 0 ? static_cast<size_t>(len) : 0);
}

// The certificate Terraform (go-plugin) hands its plugins: a P-521 key,
// ecdsa-with-SHA512, O=HashiCorp CN=localhost. The plugin verifies its
// signatures in every TLS handshake, so the curve matters for the figures.
ClientCertificate MakeTerraformLikeCert() {
  EVP_PKEY* key = EVP_EC_gen("P-521");
  X509* x = X509_new();
  X509_set_version(x, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(x), 1);
  X509_gmtime_adj(X509_getm_notBefore(x), -30);
  X509_gmtime_adj(X509_getm_notAfter(x), 24L * 3600L);
  X509_NAME* name = X509_get_subject_name(x);
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("HashiCorp"), -1, -1, 0);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("localhost"), -1, -1, 0);
  X509_set_issuer_name(x, name);
  X509_set_pubkey(x, key);
  const std::pair<int, const char*> extensions[] = {
      {NID_subject_alt_name, "DNS:localhost"},
      {NID_basic_constraints, "critical,CA:TRUE"},
      {NID_key_usage, "critical,digitalSignature,keyEncipherment,keyAgreement,keyCertSign"},
      {NID_ext_key_usage, "clientAuth,serverAuth"},
  };
  for (const auto& [nid, value] : extensions) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, x, x, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    X509_add_ext(x, ext, -1);
    X509_EXTENSION_free(ext);
  }
  X509_sign(x, key, EVP_sha512());
  ClientCertificate out;
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
  out.key_pem = BioText(bio);
  BIO_free(bio);
  bio = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(bio, x);
  out.cert_pem = BioText(bio);
  BIO_free(bio);
  X509_free(x);
  EVP_PKEY_free(key);
  return out;
}

const ClientCertificate& ClientCert() {
  static const ClientCertificate cert = MakeTerraformLikeCert();
  return cert;
}

std::string DerToPem(std::string b64) {
  while (b64.size() % 4) b64 += '=';
  std::string der(b64.size() / 4 * 3, '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(der.data()),
                          reinterpret_cast<const unsigned char*>(b64.data()), static_cast<int>(b64.size()));
  der.resize(static_cast<size_t>(n) - (b64.size() - b64.find_last_not_of('=') - 1));
  const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
  X509* x = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(bio, x);
  char* data = nullptr;
  long len = BIO_get_mem_data(bio, &data);
  std::string pem(data, static_cast<size_t>(len));
  BIO_free(bio);
  X509_free(x);
  return pem;
}

struct Process {
  pid_t pid = -1;
  int out = -1;
  std::string line;
  double cpu_ms = 0;  // the child's user + system time, once it has exited

  // Started the way Go's os/exec starts Terraform's plugins: a vfork-style
  // spawn (posix_spawn, CLONE_VM | CLONE_VFORK) that copies none of this
  // process's memory, so the figures hold the plugin's start and not the
  // cost of forking a benchmark that holds gRPC, OpenSSL and their threads.
  explicit Process(const std::string& binary) {
    const std::string client_pem = ClientCert().cert_pem;  // the child must not make its own
    std::vector<std::string> env_text;
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string_view entry(*e);
      if (!entry.starts_with("TF_PLUGIN_MAGIC_COOKIE=") && !entry.starts_with("PLUGIN_PROTOCOL_VERSIONS=") &&
          !entry.starts_with("PLUGIN_CLIENT_CERT=") && !entry.starts_with("TFTEST_STORE="))
        env_text.emplace_back(entry);
    }
    env_text.emplace_back("TF_PLUGIN_MAGIC_COOKIE=d602bf8f470bc67ca7faa0386276bbdd4330efaf76d1a219cb4d6991ca9872b2");
    env_text.emplace_back("PLUGIN_PROTOCOL_VERSIONS=5,6");
    env_text.emplace_back("PLUGIN_CLIENT_CERT=" + client_pem);
    env_text.emplace_back("TFTEST_STORE=/dev/null");
    std::vector<char*> envp;
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string arg0 = binary;
    char* argv[] = {arg0.data(), nullptr};

    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);  // the plugin's log lines
    if (posix_spawn(&pid, binary.c_str(), &actions, nullptr, argv, envp.data()) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    out = fds[0];
    if (pid < 0) return;
    for (char c; read(out, &c, 1) == 1 && c != '\n';) line += c;
  }
  ~Process() {
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    if (out >= 0) close(out);
  }

  std::shared_ptr<grpc::Channel> Dial() const {
    std::vector<std::string> f(1);
    for (char c : line) {
      if (c == '|')
        f.emplace_back();
      else
        f.back().push_back(c);
    }
    grpc::SslCredentialsOptions ssl;
    ssl.pem_root_certs = DerToPem(f.at(5));
    ssl.pem_private_key = ClientCert().key_pem;
    ssl.pem_cert_chain = ClientCert().cert_pem;
    grpc::ChannelArguments args;
    args.SetSslTargetNameOverride("localhost");
    args.SetMaxReceiveMessageSize(256 << 20);
    return grpc::CreateCustomChannel((f.at(2) == "unix" ? "unix:" : "") + f.at(3), grpc::SslCredentials(ssl), args);
  }

  // Controller.Shutdown, then the wait for the exit; the child's peak RSS in
  // KiB, read just before the call. wait4's ru_maxrss would not do: a child
  // spawned with CLONE_VM counts the peak of the memory it shared with this
  // process until its exec.
  long Shutdown(const std::shared_ptr<grpc::Channel>& channel) {
    const long peak = StatusKiB("VmHWM:");
    grpc::ClientContext ctx;
    plugin::Empty empty;
    ctx.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(5));
    grpc::Status s = plugin::GRPCController::NewStub(channel)->Shutdown(&ctx, empty, &empty);
    if (!s.ok()) std::fprintf(stderr, "shutdown: %s\n", s.error_message().c_str());
    struct rusage usage {};
    wait4(pid, nullptr, 0, &usage);
    pid = -1;
    auto ms = [](const timeval& t) {
      return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_usec) / 1e3;
    };
    cpu_ms = ms(usage.ru_utime) + ms(usage.ru_stime);
    return peak;
  }

  // A "<field> <n> kB" line of /proc/PID/status.
  long StatusKiB(const std::string& field) const {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string l; std::getline(status, l);)
      if (l.rfind(field, 0) == 0) return std::atol(l.c_str() + field.size());
    return 0;
  }

  // Resident KiB of the mappings of files whose name contains `part`.
  long MappedFileKiB(const std::string& part) const {
    std::ifstream smaps("/proc/" + std::to_string(pid) + "/smaps");
    long total = 0;
    bool in = false;
    for (std::string l; std::getline(smaps, l);) {
      if (!l.empty() && std::isxdigit(static_cast<unsigned char>(l[0])) && l.find('-') < l.find(' ')) {
        in = l.find(part) != std::string::npos;
      } else if (in && l.rfind("Rss:", 0) == 0) {
        total += std::atol(l.c_str() + 4);
      }
    }
    return total;
  }

  // "<file> <offset>" for each resident page of the process's file mappings
  // (from /proc/PID/pagemap: needs root), to tell which sections are touched.
  void WriteResidentFilePages(const std::string& out_path) const {
    std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
    const int pagemap = open(("/proc/" + std::to_string(pid) + "/pagemap").c_str(), O_RDONLY);
    std::ofstream out(out_path);
    const long page = sysconf(_SC_PAGESIZE);
    for (std::string l; std::getline(maps, l);) {
      unsigned long start = 0, end = 0, offset = 0;
      char path[4096] = "";
      if (std::sscanf(l.c_str(), "%lx-%lx %*s %lx %*s %*s %4095s", &start, &end, &offset, path) < 4 || path[0] != '/')
        continue;
      for (unsigned long a = start; a < end; a += static_cast<unsigned long>(page)) {
        uint64_t entry = 0;
        const auto at = static_cast<off_t>(a / static_cast<unsigned long>(page) * 8);
        if (pread(pagemap, &entry, 8, at) == 8 && (entry >> 63) & 1) out << path << " " << offset + (a - start) << "\n";
      }
    }
    if (pagemap >= 0) close(pagemap);
  }

  // Minor page faults of the process so far (/proc/PID/stat, field 10):
  // mostly code and data touched for the first time.
  long MinorFaults() const {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    size_t at = text.rfind(')');  // the command name may hold spaces
    std::istringstream fields(at == std::string::npos ? std::string() : text.substr(at + 2));
    std::string field;
    for (int i = 3; i <= 10 && fields >> field; i++) {
    }
    return std::atol(field.c_str());
  }

  // A line of /proc/PID/smaps_rollup in KiB ("Rss", "Anonymous", ...).
  long RollupKiB(const std::string& key) const {
    std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
    for (std::string l; std::getline(rollup, l);)
      if (l.rfind(key + ":", 0) == 0) return std::atol(l.c_str() + key.size() + 1);
    return -1;
  }
};

// Start until the handshake line has been read.
void BM_StartToHandshake(benchmark::State& state, std::string binary) {
  for (auto _ : state) {
    Process p(binary);
    if (p.line.empty()) state.SkipWithError("no handshake line");
    state.PauseTiming();
    p.Shutdown(p.Dial());
    state.ResumeTiming();
  }
}

// Resident memory once the first GetProviderSchema has been answered.
void BM_IdleRSS(benchmark::State& state, std::string binary) {
  long rss = 0;
  long anon = 0;
  long own = 0;
  long crypto = 0;
  for (auto _ : state) {
    Process p(binary);
    auto channel = p.Dial();
    grpc::ClientContext ctx;
    tfplugin6::GetProviderSchema::Response resp;
    tfplugin6::Provider::NewStub(channel)->GetProviderSchema(&ctx, {}, &resp);
    usleep(200 * 1000);
    rss = p.RollupKiB("Rss");
    anon = p.RollupKiB("Anonymous");
    own = p.MappedFileKiB(binary.substr(binary.rfind('/') + 1));
    crypto = p.MappedFileKiB("libcrypto");
    // PLUGIN_BENCH_SMAPS=<dir>: the whole /proc/PID/smaps, mapping by mapping.
    if (const char* dir = std::getenv("PLUGIN_BENCH_SMAPS")) {
      std::ifstream in("/proc/" + std::to_string(p.pid) + "/smaps");
      std::ofstream(std::string(dir) + "/" + binary.substr(binary.rfind('/') + 1) + ".smaps") << in.rdbuf();
      p.WriteResidentFilePages(std::string(dir) + "/" + binary.substr(binary.rfind('/') + 1) + ".pages");
    }
    p.Shutdown(channel);
  }
  // File pages (the binary and the libraries, mapped from the page cache) and
  // anonymous memory (heap, stacks, relocated data) apart.
  state.counters["rss_KiB"] = static_cast<double>(rss);
  state.counters["anon_KiB"] = static_cast<double>(anon);
  state.counters["file_KiB"] = static_cast<double>(rss - anon);
  state.counters["binary_KiB"] = static_cast<double>(own);  // its mappings, relocated data included
  state.counters["libcrypto_KiB"] = static_cast<double>(crypto);
}

// One GetProviderSchema call over an open mTLS connection.
void BM_GetProviderSchema(benchmark::State& state, std::string binary) {
  Process p(binary);
  auto channel = p.Dial();
  auto stub = tfplugin6::Provider::NewStub(channel);
  size_t bytes = 0;
  for (auto _ : state) {
    grpc::ClientContext ctx;
    tfplugin6::GetProviderSchema::Response resp;
    grpc::Status s = stub->GetProviderSchema(&ctx, {}, &resp);
    if (!s.ok()) state.SkipWithError(s.error_message().c_str());
    bytes = resp.ByteSizeLong();
  }
  state.counters["response_bytes"] = static_cast<double>(bytes);
  p.Shutdown(channel);
}

// The first GetProviderSchema of a fresh process over a connected channel:
// what Terraform's first call costs (schemas built, texts looked up).
void BM_FirstGetProviderSchema(benchmark::State& state, std::string binary) {
  long faults = 0;
  for (auto _ : state) {
    state.PauseTiming();
    Process p(binary);
    auto channel = p.Dial();
    channel->WaitForConnected(std::chrono::system_clock::now() + std::chrono::seconds(5));
    auto stub = tfplugin6::Provider::NewStub(channel);
    const long faults_before = p.MinorFaults();
    state.ResumeTiming();
    grpc::ClientContext ctx;
    tfplugin6::GetProviderSchema::Response resp;
    grpc::Status s = stub->GetProviderSchema(&ctx, {}, &resp);
    state.PauseTiming();
    faults += p.MinorFaults() - faults_before;
    if (!s.ok()) state.SkipWithError(s.error_message().c_str());
    p.Shutdown(channel);
    state.ResumeTiming();
  }
  // The plugin's page faults during the call.
  state.counters["minflt"] = static_cast<double>(faults) / static_cast<double>(state.iterations());
}

// A schema-only process as Terraform runs one: start, handshake, connect,
// GetProviderSchema, Shutdown, exit. Also the time from Shutdown to the exit
// and the process's peak RSS.
void BM_SchemaOnlyProcess(benchmark::State& state, std::string binary) {
  double close_to_exit_ms = 0;
  double cpu_ms = 0;
  long peak_kib = 0;
  for (auto _ : state) {
    Process p(binary);
    auto channel = p.Dial();
    grpc::ClientContext ctx;
    tfplugin6::GetProviderSchema::Response resp;
    grpc::Status s = tfplugin6::Provider::NewStub(channel)->GetProviderSchema(&ctx, {}, &resp);
    if (!s.ok()) state.SkipWithError(s.error_message().c_str());
    auto closing = std::chrono::steady_clock::now();
    peak_kib = std::max(peak_kib, p.Shutdown(channel));
    close_to_exit_ms += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - closing).count();
    cpu_ms += p.cpu_ms;
  }
  // CPU time of the whole process: steadier than wall time on a busy machine.
  state.counters["cpu_ms"] = cpu_ms / static_cast<double>(state.iterations());
  state.counters["shutdown_to_exit_ms"] = close_to_exit_ms / static_cast<double>(state.iterations());
  state.counters["peak_rss_KiB"] = static_cast<double>(peak_kib);
}

// One small call (GetMetadata) over an open mTLS connection: the server's
// own path per call (reading, handing the call to a handler thread,
// writing the reply), with next to no handler work.
void BM_Call(benchmark::State& state, std::string binary) {
  Process p(binary);
  auto channel = p.Dial();
  auto stub = tfplugin6::Provider::NewStub(channel);
  for (auto _ : state) {
    grpc::ClientContext ctx;
    tfplugin6::ProviderMetadata::Response resp;
    grpc::Status s = stub->GetMetadata(&ctx, {}, &resp);
    if (!s.ok()) state.SkipWithError(s.error_message().c_str());
  }
  p.Shutdown(channel);
}

// Ten calls at once, as Terraform sends them (its default parallelism),
// timed from the first sent to the last answered. The first burst of a fresh
// process is apart from later ones: most plugin processes live for only a
// burst or two, so the threads the server starts for it are on that path.
void BM_CallBurst(benchmark::State& state, std::string binary, bool first) {
  constexpr int kCalls = 10;
  std::unique_ptr<Process> p;
  std::shared_ptr<grpc::Channel> channel;
  std::unique_ptr<tfplugin6::Provider::Stub> stub;
  auto start = [&] {
    p = std::make_unique<Process>(binary);
    channel = p->Dial();
    channel->WaitForConnected(std::chrono::system_clock::now() + std::chrono::seconds(5));
    stub = tfplugin6::Provider::NewStub(channel);
    grpc::ClientContext ctx;  // one call first, as Terraform's GetProviderSchema comes first
    tfplugin6::ProviderMetadata::Response resp;
    stub->GetMetadata(&ctx, {}, &resp);
  };
  if (!first) start();
  for (auto _ : state) {
    if (first) {
      state.PauseTiming();
      start();
      state.ResumeTiming();
    }
    grpc::CompletionQueue cq;
    grpc::ClientContext ctx[kCalls];
    tfplugin6::ProviderMetadata::Response resp[kCalls];
    grpc::Status status[kCalls];
    std::unique_ptr<grpc::ClientAsyncResponseReader<tfplugin6::ProviderMetadata::Response>> calls[kCalls];
    for (int i = 0; i < kCalls; i++) {
      calls[i] = stub->AsyncGetMetadata(&ctx[i], {}, &cq);
      calls[i]->Finish(&resp[i], &status[i], reinterpret_cast<void*>(static_cast<intptr_t>(i)));
    }
    for (int i = 0; i < kCalls; i++) {
      void* tag = nullptr;
      bool ok = false;
      if (!cq.Next(&tag, &ok) || !ok) state.SkipWithError("call failed");
    }
    for (const auto& s : status)
      if (!s.ok()) state.SkipWithError(s.error_message().c_str());
    if (first) {
      state.PauseTiming();
      p->Shutdown(channel);
      p.reset();
      state.ResumeTiming();
    }
  }
  if (!first) p->Shutdown(channel);
}

void Register(const std::string& label, const std::string& binary) {
  if (binary.empty() || access(binary.c_str(), X_OK) != 0) return;
  // Out of the page cache, so that the first start reads the file from disk:
  // the pages a process maps depend on the folios its file sits in, which
  // differ between a file the linker wrote and a copy.
  if (int fd = open(binary.c_str(), O_RDONLY | O_CLOEXEC); fd >= 0) {
    posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    close(fd);
  }
  benchmark::RegisterBenchmark(("StartToHandshake/" + label).c_str(), BM_StartToHandshake, binary)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime()
      ->Iterations(1)
      ->Repetitions(31)
      ->ReportAggregatesOnly(true);
  benchmark::RegisterBenchmark(("IdleRSS/" + label).c_str(), BM_IdleRSS, binary)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime()
      ->Iterations(3);
  benchmark::RegisterBenchmark(("FirstGetProviderSchema/" + label).c_str(), BM_FirstGetProviderSchema, binary)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime()
      ->Iterations(1)
      ->Repetitions(21)
      ->ReportAggregatesOnly(true);
  benchmark::RegisterBenchmark(("SchemaOnlyProcess/" + label).c_str(), BM_SchemaOnlyProcess, binary)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime()
      ->Iterations(1)
      ->Repetitions(21)
      ->ReportAggregatesOnly(true);
  benchmark::RegisterBenchmark(("Call/" + label).c_str(), BM_Call, binary)
      ->Unit(benchmark::kMicrosecond)
      ->UseRealTime();
  benchmark::RegisterBenchmark(("FirstCallBurst/" + label).c_str(), BM_CallBurst, binary, true)
      ->Unit(benchmark::kMicrosecond)
      ->UseRealTime()
      ->Iterations(1)
      ->Repetitions(21)
      ->ReportAggregatesOnly(true);
  benchmark::RegisterBenchmark(("CallBurst/" + label).c_str(), BM_CallBurst, binary, false)
      ->Unit(benchmark::kMicrosecond)
      ->UseRealTime();
  benchmark::RegisterBenchmark(("GetProviderSchema/" + label).c_str(), BM_GetProviderSchema, binary)
      ->Unit(benchmark::kMicrosecond)
      ->UseRealTime();
}

}  // namespace

int main(int argc, char** argv) {
  Register("tftest", TFTEST_PROVIDER);
  Register("kestrelon", KESTRELON_PROVIDER);
  // More binaries, comma-separated, each "label=path" or a path ("extra").
  if (const char* extra = std::getenv("PLUGIN_BENCH_BINARY")) {
    std::string list = extra;
    for (size_t start = 0; start <= list.size();) {
      size_t comma = list.find(',', start);
      if (comma == std::string::npos) comma = list.size();
      const std::string item = list.substr(start, comma - start);
      const size_t eq = item.find('=');
      if (!item.empty()) Register(eq == std::string::npos ? "extra" : item.substr(0, eq), item.substr(eq + 1));
      start = comma + 1;
    }
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
}
