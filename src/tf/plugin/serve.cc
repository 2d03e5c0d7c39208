#include "tf/plugin/serve.h"

#include <absl/base/internal/cycleclock.h>
#include <absl/synchronization/mutex.h>
#include <grpcpp/grpcpp.h>
#include <malloc.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "tf/fw/server.h"
#include "tf/log.h"
#include "tf/plugin/async_server.h"
#include "tf/plugin/relocations.h"
#include "tf/plugin/tls.h"
#include "tf/proto6/provider_service.h"

namespace tf::plugin {
namespace {

constexpr const char* kCookieKey = "TF_PLUGIN_MAGIC_COOKIE";
constexpr const char* kCookieValue = "d602bf8f470bc67ca7faa0386276bbdd4330efaf76d1a219cb4d6991ca9872b2";
constexpr int kProtocolVersion = 6;
// Terraform accepts up to 2 GiB; big plans exceed gRPC's 4 MiB default.
constexpr int kMaxMessageBytes = 256 * 1024 * 1024;

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// Set once, by the controller's Shutdown, SIGTERM, or (in debug mode) SIGINT.
class StopSignal {
 public:
  void Fire() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      fired_ = true;
    }
    cv_.notify_all();
  }
  void Wait() {
    std::unique_lock<std::mutex> lock(mu_);
    cv_.wait(lock, [&] { return fired_; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool fired_ = false;
};

// Waits for SIGTERM and SIGINT on a thread of its own; the signals are
// blocked everywhere else. SIGTERM ends the plugin, and so does SIGINT in
// debug mode. A managed plugin stays up on SIGINT but cancels what is
// running, as StopProvider does: Ctrl-C in a terminal reaches the whole
// process group, and Terraform does not send StopProvider (nor cancel its
// calls) while `apply` or `destroy` refresh, so without this the reads in
// flight would hold Terraform until they end on their own.
class SignalWatcher {
 public:
  SignalWatcher(StopSignal& stop, bool debug, std::function<void()> on_interrupt)
      : stop_(stop), debug_(debug), on_interrupt_(std::move(on_interrupt)) {
    thread_ = std::thread([this] { Run(); });
  }
  ~SignalWatcher() {
    done_ = true;
    pthread_kill(thread_.native_handle(), SIGTERM);  // wakes sigtimedwait at once
    thread_.join();
  }

 private:
  void Run() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    timespec tick{0, 200'000'000};  // 200 ms
    while (!done_) {
      int sig = sigtimedwait(&set, nullptr, &tick);
      if (sig == SIGTERM || (sig == SIGINT && debug_)) {
        stop_.Fire();
      } else if (sig == SIGINT && on_interrupt_) {
        on_interrupt_();
      }
    }
  }
  StopSignal& stop_;
  bool debug_;
  std::function<void()> on_interrupt_;
  std::atomic<bool> done_{false};
  std::thread thread_;
};

void BlockStopSignals() {
  // Blocked rather than ignored, so that SignalWatcher sees them (an
  // ignored signal is discarded before sigtimedwait could take it).
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

// A private directory for the socket, so only our user can reach it.
struct SocketDir {
  std::string dir;
  std::string socket;
  ~SocketDir() { Remove(); }
  void Remove() {
    if (!socket.empty()) unlink(socket.c_str());
    if (!dir.empty()) rmdir(dir.c_str());
    socket.clear();
    dir.clear();
  }
};

bool MakeSocketDir(SocketDir& out) {
  std::string base = Env("PLUGIN_UNIX_SOCKET_DIR");
  if (base.empty()) base = Env("TMPDIR");
  if (base.empty()) base = "/tmp";
  std::string tmpl = base + "/plugin-XXXXXX";
  if (!mkdtemp(tmpl.data())) return false;
  out.dir = tmpl;
  std::string socket = tmpl + "/plugin.sock";
  if (socket.size() >= 100) return false;  // sun_path holds 108 bytes
  out.socket = socket;
  return true;
}

std::string ModuleName(const std::string& address) {
  std::string type = address.substr(address.rfind('/') + 1);
  for (char& c : type)
    if (c == '-') c = '_';
  return type.empty() ? "provider" : type;
}

std::string ShellSingleQuoted(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\"'\"'") : std::string(1, c);
  return out + "'";
}

// The socket Terraform dials, bound and listening before gRPC is built: the
// handshake line goes out as soon as it exists, and the client connects and
// sends its first TLS bytes while gRPC sets up its server and SSL context
// (most of the start), which the kernel's accept queue holds meanwhile.
struct Listener {
  int fd = -1;
  std::string network;
  std::string address;
};

Listener ListenUnix(SocketDir& socket_dir) {
  Listener out;
  if (!MakeSocketDir(socket_dir)) return out;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, socket_dir.socket.c_str(), socket_dir.socket.size() + 1);
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return out;
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, SOMAXCONN) != 0) {
    close(fd);
    return out;
  }
  out.fd = fd;
  out.network = "unix";
  out.address = socket_dir.socket;
  return out;
}

Listener ListenLoopbackTcp() {
  Listener out;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return out;
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, SOMAXCONN) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0 || ntohs(addr.sin_port) == 0) {
    close(fd);
    return out;
  }
  out.fd = fd;
  out.network = "tcp";
  out.address = "127.0.0.1:" + std::to_string(ntohs(addr.sin_port));
  return out;
}

Listener Listen(SocketDir& socket_dir) {
  Listener out = ListenUnix(socket_dir);
  if (out.fd >= 0) return out;
  socket_dir.Remove();
  return ListenLoopbackTcp();
}

std::unique_ptr<grpc::Server> BuildServer(AsyncServer& services, const std::shared_ptr<grpc::ServerCredentials>& creds,
                                          std::unique_ptr<grpc::experimental::ExternalConnectionAcceptor>* acceptor) {
  grpc::ServerBuilder builder;
  builder.SetMaxReceiveMessageSize(kMaxMessageBytes);
  builder.SetMaxSendMessageSize(kMaxMessageBytes);
  // The connections come from our own listener (AcceptLoop); gRPC runs
  // them with these credentials as it would its own port's.
  *acceptor = builder.experimental().AddExternalConnectionAcceptor(
      grpc::ServerBuilder::experimental_type::ExternalConnectionType::FROM_FD, creds);
  services.AddTo(builder);
  return builder.BuildAndStart();
}

// Hands every connection on `listener` to gRPC, until the listener fails.
// gRPC's event loop reads the sockets without blocking.
void AcceptLoop(const Listener& listener, grpc::experimental::ExternalConnectionAcceptor* acceptor) {
  const bool tcp = listener.network == "tcp";
  for (;;) {
    int fd = accept4(listener.fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED || errno == EAGAIN || errno == EMFILE || errno == ENFILE ||
          errno == ENOBUFS || errno == ENOMEM || errno == EPROTO || errno == EPERM) {
        if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM)
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
        continue;
      }
      return;
    }
    if (tcp) {
      int one = 1;  // as gRPC sets on the connections of its own ports
      setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }
    grpc::experimental::ExternalConnectionAcceptor::NewConnectionParameters params;
    params.listener_fd = listener.fd;
    params.fd = fd;
    acceptor->HandleNewConnection(&params);  // gRPC owns `fd` now
  }
}

}  // namespace

std::string SchemaReply(ProviderFactory factory, const std::string& address) {
  fw::Server framework(std::move(factory), address);
  return proto6::BuildSchemaReply(framework);
}

base::Status Serve(const ServeOptions& options) {
  if (!options.debug && Env(kCookieKey) != kCookieValue) {
    std::fputs(
        "This binary is a plugin. These are not meant to be executed directly.\n"
        "Please execute the program that consumes these plugins, which will\n"
        "load any plugins automatically\n",
        stderr);
    std::exit(1);
  }
  const std::string offered = Env("PLUGIN_PROTOCOL_VERSIONS");
  if (!options.debug && !OffersProtocolVersion(offered, kProtocolVersion))
    return base::Error{"the client offers plugin protocol versions [" + offered + "], this plugin speaks only " +
                       std::to_string(kProtocolVersion)};

  // Before anything large is touched, so that the peak resident set (what
  // Terraform's processes are measured by) no longer holds these pages.
  ReleaseRelocationTables();
  // glibc gives every thread that allocates an arena of its own, one per
  // concurrent call here (a refresh of 100 resources runs ten at a time),
  // each holding on to its freed memory: about 1 MiB of resident memory for
  // calls that each allocate a few kilobytes. Two arenas are plenty for
  // that. Set before the first thread starts.
  mallopt(M_ARENA_MAX, 2);
  // Debian builds abseil without NDEBUG, so every absl::Mutex that gRPC
  // takes would also feed abseil's deadlock detector (a process-wide graph
  // of lock order, updated under a global lock on each acquisition).
  absl::SetMutexDeadlockDetectionMode(absl::OnDeadlockCycle::kIgnore);
  BlockStopSignals();
  const pid_t parent = getppid();
  if (!options.debug) {
    // Die with Terraform even when it is killed without closing us.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != parent) return base::Status::Ok();
  }

  tf::log::Init(ModuleName(options.address), options.address);
  // A debug-mode process writes to the developer's terminal; otherwise
  // Terraform reads our stderr and drops what its log level does not keep.
  if (!options.debug) tf::log::FollowClientLevel();

  // Terraform asks for mutual TLS by handing us its certificate; debug-mode
  // clients (and TF_DISABLE_PLUGIN_TLS) speak plaintext. The certificate
  // goes into the handshake line; its key and gRPC's credentials are made
  // after it (they start OpenSSL's provider framework and gRPC's threads).
  std::optional<ServerCertificate> cert;
  const std::string client_cert = Env("PLUGIN_CLIENT_CERT");
  if (!options.debug && !client_cert.empty()) {
    auto made = GenerateServerCertificate();
    if (!made.ok()) return made.error();
    cert = std::move(*made);
  }

  StopSignal stop;
  fw::Server framework(options.factory, options.address);
  proto6::ProviderService provider(framework, options.schema_reply);
  // A debug-mode process outlives each Terraform command attached to it.
  AsyncServer services(provider, [&stop, debug = options.debug] {
    if (!debug) stop.Fire();
  });
  SocketDir socket_dir;
  const Listener listener = Listen(socket_dir);
  if (listener.fd < 0) return base::Error{"unable to listen on a unix socket or on 127.0.0.1"};

  SignalWatcher watcher(stop, options.debug, [&framework] {
    tf::log::Debug(base::Context::Background(), "interrupt received: cancelling the requests in flight");
    framework.StopProvider();
  });
  const base::Context bg = base::Context::Background();
  tf::log::Info(
      bg, "plugin server started",
      {{"network", listener.network}, {"address", listener.address}, {"debug", options.debug ? "true" : "false"}});

  if (options.debug) {
    nlohmann::json reattach = {{options.address,
                                {{"Protocol", "grpc"},
                                 {"ProtocolVersion", kProtocolVersion},
                                 {"Pid", static_cast<int>(getpid())},
                                 {"Test", true},
                                 {"Addr", {{"Network", listener.network}, {"String", listener.address}}}}}};
    std::printf(
        "Provider started. To attach Terraform CLI, set the TF_REATTACH_PROVIDERS environment variable with the "
        "following:\n\n\tTF_REATTACH_PROVIDERS=%s\n\n",
        ShellSingleQuoted(reattach.dump()).c_str());
  } else {
    std::printf(
        "%s\n",
        HandshakeLine(kProtocolVersion, listener.network, listener.address, cert ? cert->cert_der : "").c_str());
  }
  std::fflush(stdout);
  // absl::Mutex reads a thread's scheduling priority the first time the
  // thread waits in a lock's queue, and with it the cycle clock's frequency,
  // which it measures by sleeping (1 ms, 2 ms, ...) where the kernel does not
  // export the TSC's frequency, holding that lock's spin lock meanwhile:
  // every thread that touches the lock spins for some 4 ms, in a
  // schema-only process while the server shuts down and Terraform waits for
  // the exit. Measured once here, off every lock, while Terraform connects.
  std::thread([] { absl::base_internal::CycleClock::Frequency(); }).detach();

  std::shared_ptr<grpc::ServerCredentials> creds = grpc::InsecureServerCredentials();
  if (cert) {
    grpc::SslServerCredentialsOptions ssl(GRPC_SSL_REQUEST_AND_REQUIRE_CLIENT_CERTIFICATE_AND_VERIFY);
    ssl.pem_root_certs = client_cert;
    ssl.pem_key_cert_pairs.push_back({ServerKeyForGrpc(*cert), cert->cert_pem});
    creds = grpc::SslServerCredentials(ssl);
  }

  std::unique_ptr<grpc::experimental::ExternalConnectionAcceptor> acceptor;
  std::unique_ptr<grpc::Server> server;
  {
    // No connection is taken before AcceptLoop starts below, and the
    // provider's own client makes none before a call arrives.
    std::optional<DirectEcKeyDecoding> direct_keys;
    if (cert) direct_keys.emplace();
    server = BuildServer(services, creds, &acceptor);
  }
  if (!server || !acceptor) return base::Error{"unable to start the plugin's gRPC server"};
  services.Start();
  // Detached: the process ends with _exit below, never by returning.
  std::thread([&listener, acceptor = acceptor.get()] { AcceptLoop(listener, acceptor); }).detach();

  stop.Wait();
  tf::log::Debug(bg, "plugin server stopping");
  // Cancel what is still running (StopProvider semantics), then give the
  // handlers a moment to finish before gRPC cancels them. Once no call is
  // left, nothing is waited for: the connections are closed at once.
  framework.StopProvider();
  const bool idle = services.WaitIdle(std::chrono::steady_clock::now() + std::chrono::milliseconds(500));
  shutdown(listener.fd, SHUT_RDWR);  // no new connections: ends AcceptLoop's accept4
  // Once every call is answered (the controller's Shutdown among them: its
  // reply is in the socket before its call ends), a managed plugin has
  // nothing left to say: Terraform closes the connection after that reply
  // and waits for the exit. gRPC's shutdown would only cancel the stdio
  // and health streams, send GOAWAY and join its threads, 1.5 ms of the
  // 3 ms from Shutdown to the exit. Calls still running after the grace
  // period, and a debug-mode process (whose clients may still be
  // attached), take the full shutdown: cancelled, then waited for.
  if (options.debug || !idle) {
    server->Shutdown(std::chrono::system_clock::now());
    server->Wait();
    services.Stop();
  }

  // Every call is answered; the process ends here, without destroying
  // gRPC's objects. That would stop and join its ~20 threads, milliseconds
  // that Terraform waits for. Worse, a write that once found the socket full
  // (any message larger than its buffer, about 1 MiB) leaves gRPC 1.51's
  // backup poller on its executor thread, asleep in epoll_wait with a 10 s
  // deadline that nothing cuts short: the library's final shutdown would
  // join that thread until Terraform kills the process.
  socket_dir.Remove();
  std::fflush(nullptr);
  _exit(0);
}

}  // namespace tf::plugin
