// The plugin server as Terraform sees it: the test-only provider started
// with go-plugin's environment, spoken to over mTLS gRPC.
#include <fcntl.h>
#include <grpcpp/generic/generic_stub.h>
#include <grpcpp/grpcpp.h>
#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <future>
#include <iterator>
#include <regex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "grpc_controller.grpc.pb.h"
#include "grpc_health.grpc.pb.h"
#include "grpc_stdio.grpc.pb.h"
#include "tf/plugin/tls.h"
#include "tfplugin6.grpc.pb.h"

namespace tf::plugin {
namespace {

// Env sends this as TF_PLUGIN_MAGIC_COOKIE, so each plugin started here carries it.
constexpr const char* kCookie = "d602bf8f470bc67ca7faa0386276bbdd4330efaf76d1a219cb4d6991ca9872b2";

// Reads until end of file or an error, so it blocks for as long as some process still holds the
// pipe's write end. The tests therefore call Stdout and Stderr after WaitExit has seen the plugin
// go.
std::string ReadAll(int fd) {
  std::string out;
  char buf[4096];
  for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
  return out;
}

// Decodes standard base64 that comes without padding. EVP_DecodeBlock wants groups of four
// characters and counts padding as real zero bytes, so the '=' are added first and their number is
// taken off the result. "TWE" becomes "TWE=", decodes to 3 bytes, and with one pad removed leaves
// the 2 bytes "Ma".
std::string DecodeRawStd(std::string s) {
  while (s.size() % 4) s += '=';
  std::string out(s.size() / 4 * 3, '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(s.data()), static_cast<int>(s.size()));
  size_t pad = s.size() - s.find_last_not_of('=') - 1;
  out.resize(static_cast<size_t>(n) - pad);
  return out;
}

std::string DerToPem(const std::string& der) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
  X509* x = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(bio, x);
  char* data = nullptr;
  long n = BIO_get_mem_data(bio, &data);
  // data points into the BIO's own buffer, so the text has to be copied out before BIO_free.
  std::string pem(data, static_cast<size_t>(n));
  BIO_free(bio);
  X509_free(x);
  return pem;
}

// One plugin process, started the way go-plugin starts it.
class Plugin {
 public:
  // The child inherits the test's environment and env is laid over it, so a variable already set
  // outside reaches the plugin unless env replaces it. Both output streams go to pipes that this
  // object reads.
  explicit Plugin(std::vector<std::pair<std::string, std::string>> env) {
    int out[2], err[2];
    EXPECT_EQ(pipe(out), 0);
    EXPECT_EQ(pipe(err), 0);
    pid_ = fork();
    if (pid_ == 0) {
      dup2(out[1], 1);
      dup2(err[1], 2);
      close(out[0]);
      close(err[0]);
      for (const auto& [k, v] : env) setenv(k.c_str(), v.c_str(), 1);
      execl(TFTEST_PROVIDER, TFTEST_PROVIDER, nullptr);
      // Reached when execl fails. _exit skips the exit handlers and buffered output copied from
      // the test process, and WaitExit then reports 127.
      _exit(127);
    }
    // The parent drops its copies of the write ends; otherwise reading the pipes would never reach
    // end of file after the plugin exits.
    close(out[1]);
    close(err[1]);
    out_ = out[0];
    err_ = err[0];
  }
  // Kills a plugin that the test left running and reaps it, so no zombie stays behind. After
  // WaitExit has reaped the process its pid may belong to someone else, which is why exited_
  // guards the kill.
  ~Plugin() {
    if (pid_ > 0 && !exited_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    close(out_);
    close(err_);
  }

  // The first stdout line, or "" when none arrives within 10 s.
  std::string HandshakeLine() {
    std::string line;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
      // Waiting in slices of 100 ms brings the loop back to the deadline check even when the
      // plugin prints nothing.
      pollfd p{out_, POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      // One byte at a time, so that whatever follows the newline stays in the pipe for Stdout to
      // find.
      char c;
      // End of file means the plugin closed its output before finishing a line; the partial text
      // is dropped and "" returned without waiting out the deadline.
      if (read(out_, &c, 1) != 1) break;
      if (c == '\n') return line;
      line += c;
    }
    return "";
  }

  // Exit status, or -1 when the process is still running after `timeout`.
  int WaitExit(std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    // The status is polled at least once, even with a zero timeout. It can be collected a single
    // time: after that waitpid no longer knows the pid, and a further call would wait out its
    // timeout and return -1.
    do {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        exited_ = true;
        // A death by signal is reported the way shells do it, as 128 plus the signal number:
        // SIGKILL, 9, gives 137. A clean exit is thus told apart from a killed plugin.
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    } while (std::chrono::steady_clock::now() < deadline);
    return -1;
  }
  std::string Stdout() { return ReadAll(out_); }
  std::string Stderr() { return ReadAll(err_); }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  int out_ = -1, err_ = -1;
  bool exited_ = false;
};

struct Endpoint {
  std::string target;  // gRPC target
  // Empty when the plugin announced no certificate, which makes Dial use plaintext.
  std::string server_cert_pem;
};

// The handshake line's fields, split at '|'.
std::vector<std::string> HandshakeFields(const std::string& line) {
  // Starting with one empty field means each '|' opens the next one, so empty fields count too:
  // "a||b|" gives "a", "", "b" and "". The plaintext handshake, which ends in '|', still has its
  // six fields this way.
  std::vector<std::string> f(1);
  for (char c : line) {
    if (c == '|')
      f.emplace_back();
    else
      f.back().push_back(c);
  }
  return f;
}

// Uses field 2 as the network, field 3 as the address and field 5 as the server certificate, DER
// in unpadded base64. A line with another number of fields fails the test and yields an empty
// endpoint, so the indexes below stay in range.
Endpoint ParseHandshake(const std::string& line) {
  const std::vector<std::string> f = HandshakeFields(line);
  EXPECT_EQ(f.size(), 6u) << line;
  if (f.size() != 6) return {};
  Endpoint e;
  e.target = (f[2] == "unix" ? "unix:" : "") + f[3];
  if (!f[5].empty()) e.server_cert_pem = DerToPem(DecodeRawStd(f[5]));
  return e;
}

// Opens a channel that trusts just the certificate from the handshake line. A null client presents
// no certificate. Channels connect lazily, so a refused client shows up as a failed first call and
// not here.
std::shared_ptr<grpc::Channel> Dial(const Endpoint& e, const ServerCertificate* client) {
  grpc::ChannelArguments args;
  if (e.server_cert_pem.empty()) return grpc::CreateCustomChannel(e.target, grpc::InsecureChannelCredentials(), args);
  grpc::SslCredentialsOptions ssl;
  ssl.pem_root_certs = e.server_cert_pem;
  if (client) {
    ssl.pem_private_key = client->key_pem;
    ssl.pem_cert_chain = client->cert_pem;
  }
  // The target is a socket path or a loopback address, so the name to check in the server's
  // certificate has to be given separately.
  args.SetSslTargetNameOverride("localhost");
  return grpc::CreateCustomChannel(e.target, grpc::SslCredentials(ssl), args);
}

// grpc.health.v1.Health/Check for service "plugin", through the generic
// stub: HealthCheckRequest{service=1} and HealthCheckResponse{status=1}.
grpc::Status HealthCheck(const std::shared_ptr<grpc::Channel>& channel, int* status) {
  grpc::GenericStub stub(channel);
  // 0x0a is field 1 with wire type 2 (1 << 3 | 2) and 0x06 is the length of "plugin".
  const std::string request = std::string("\x0a\x06", 2) + "plugin";
  grpc::Slice slice(request);
  grpc::ByteBuffer req(&slice, 1), resp;
  grpc::ClientContext ctx;
  ctx.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(5));
  std::promise<grpc::Status> done;
  // The generic stub reports through a callback, and the promise turns that into a blocking call.
  // The callback and the call use locals by reference, so the function must not return before the
  // future is ready.
  stub.UnaryCall(&ctx, "/grpc.health.v1.Health/Check", grpc::StubOptions(), &req, &resp,
                 [&](grpc::Status s) { done.set_value(s); });
  grpc::Status s = done.get_future().get();
  // The reply may be spread over several slices and is joined before it is examined. The expected
  // message is two bytes, the tag 0x08 (field 1, varint) and the value, so 08 01 gives status 1. A
  // failed call or a reply of another shape gives 0.
  std::vector<grpc::Slice> slices;
  std::string bytes;
  if (s.ok() && resp.Dump(&slices).ok())
    for (auto& sl : slices) bytes.append(reinterpret_cast<const char*>(sl.begin()), sl.size());
  *status = bytes.size() == 2 && bytes[0] == 0x08 ? bytes[1] : 0;
  return s;
}

// The limit is an absolute time counted from this call, so set it just before the RPC that uses
// the context.
template <class T>
void Deadline(T& ctx) {
  ctx.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(10));
}

// Gives each test a fresh client certificate and the environment that announces it to the plugin.
// Tests start their own Plugin, since several of them alter the environment first.
class ServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto c = GenerateServerCertificate();
    ASSERT_TRUE(c.ok());
    client_ = *c;
  }
  // The order matters: tests change entries by position, the protocol versions at index 1 and the
  // client certificate at index 2. New variables belong at the end.
  std::vector<std::pair<std::string, std::string>> Env() const {
    return {{"TF_PLUGIN_MAGIC_COOKIE", kCookie},
            {"PLUGIN_PROTOCOL_VERSIONS", "5,6"},
            {"PLUGIN_CLIENT_CERT", client_.cert_pem},
            {"TFTEST_STORE", "/dev/null"}};
  }
  ServerCertificate client_;
};

// The health service knows the server as a whole and "plugin", nothing else.
TEST_F(ServerTest, HealthCheckByService) {
  using Health = ::grpc::health::v1::HealthCheckResponse;
  Plugin plugin(Env());
  auto stub = ::grpc::health::v1::Health::NewStub(Dial(ParseHandshake(plugin.HandshakeLine()), &client_));
  const struct {
    const char* service;
    grpc::StatusCode code;
  } cases[] = {{"plugin", grpc::StatusCode::OK}, {"", grpc::StatusCode::OK}, {"other", grpc::StatusCode::NOT_FOUND}};
  for (const auto& c : cases) {
    // A ClientContext serves one call, so each case needs its own.
    grpc::ClientContext ctx;
    Deadline(ctx);
    ::grpc::health::v1::HealthCheckRequest req;
    req.set_service(c.service);
    Health resp;
    grpc::Status s = stub->Check(&ctx, req, &resp);
    EXPECT_EQ(s.error_code(), c.code) << c.service << ": " << s.error_message();
    if (s.ok()) {
      EXPECT_EQ(resp.status(), Health::SERVING) << c.service;
    }
  }
}

TEST_F(ServerTest, MutualTLSHealthSchemaStdioAndShutdown) {
  Plugin plugin(Env());
  Endpoint e = ParseHandshake(plugin.HandshakeLine());
  // Without a certificate Dial would quietly go plaintext and the test would no longer cover TLS.
  ASSERT_FALSE(e.server_cert_pem.empty());
  auto channel = Dial(e, &client_);

  int status = 0;
  grpc::Status s = HealthCheck(channel, &status);
  ASSERT_TRUE(s.ok()) << s.error_message();
  EXPECT_EQ(status, 1) << "SERVING";

  // Terraform opens the stdio stream first and keeps it open.
  grpc::ClientContext stdio_ctx;
  // No deadline is set, because this stream has to stay open across the calls below and the
  // shutdown. It also shows that an open stream does not keep the plugin from exiting.
  auto stdio = ::plugin::GRPCStdio::NewStub(channel)->StreamStdio(&stdio_ctx, google::protobuf::Empty());

  auto provider = tfplugin6::Provider::NewStub(channel);
  grpc::ClientContext ctx;
  Deadline(ctx);
  tfplugin6::GetProviderSchema::Response schema;
  s = provider->GetProviderSchema(&ctx, {}, &schema);
  ASSERT_TRUE(s.ok()) << s.error_message();
  EXPECT_TRUE(schema.has_provider());
  EXPECT_TRUE(schema.server_capabilities().plan_destroy());
  EXPECT_TRUE(schema.server_capabilities().get_provider_schema_optional());
  EXPECT_FALSE(schema.server_capabilities().move_resource_state());

  grpc::ClientContext stop_ctx;
  Deadline(stop_ctx);
  tfplugin6::StopProvider::Response stopped;
  // Stopping cancels work but does not end the server: the Shutdown call below still goes over the
  // same channel.
  EXPECT_TRUE(provider->StopProvider(&stop_ctx, {}, &stopped).ok());
  EXPECT_EQ(stopped.error(), "");

  grpc::ClientContext shut_ctx;
  Deadline(shut_ctx);
  ::plugin::Empty empty;
  s = ::plugin::GRPCController::NewStub(channel)->Shutdown(&shut_ctx, empty, &empty);
  EXPECT_TRUE(s.ok()) << "the reply comes before the exit: " << s.error_message();
  // Terraform kills a plugin that is not gone within 2 s.
  EXPECT_EQ(plugin.WaitExit(std::chrono::milliseconds(2000)), 0);
  ::plugin::StdioData data;
  // Drains the stream to its end, which comes because the plugin has already exited. What it
  // carried is not checked.
  while (stdio->Read(&data)) {
  }
  EXPECT_EQ(plugin.Stdout(), "") << "nothing after the handshake line";
}

TEST_F(ServerTest, ClientsWithoutTheAnnouncedCertificateAreRejected) {
  Plugin plugin(Env());
  Endpoint e = ParseHandshake(plugin.HandshakeLine());
  ASSERT_FALSE(e.server_cert_pem.empty());
  // Made by the same function as the accepted certificate, so the one thing that can get it
  // refused is that the plugin was not told about it.
  auto stranger = GenerateServerCertificate();
  ASSERT_TRUE(stranger.ok());
  const std::vector<std::pair<std::string, const ServerCertificate*>> clients = {{"no client certificate", nullptr},
                                                                                 {"another certificate", &*stranger}};
  for (const auto& [label, cert] : clients) {
    int status = 0;
    EXPECT_FALSE(HealthCheck(Dial(e, cert), &status).ok()) << label;
  }
  // The announced client still gets through after the refusals, so those were not caused by a
  // plugin that had stopped serving.
  int status = 0;
  EXPECT_TRUE(HealthCheck(Dial(e, &client_), &status).ok());
}

// A TLS connection to the plugin as Terraform's Go client makes it: its
// first key share X25519, no session cache. Returns whether the server's
// first bytes (HTTP/2 settings) arrived, which the server sends only once it
// has accepted the client's certificate.
struct TlsOutcome {
  bool served = false;
  // This and the version keep their defaults when the handshake fails.
  int group = NID_undef;
  int version = 0;
  int tickets = 0;
};

// Runs for each session the server offers, and finds the connection's counter through the app data
// set in ConnectTls. Returning 0 tells the library that no reference was taken, so it frees the
// session itself.
int CountTicket(SSL* ssl, SSL_SESSION*) {
  ++*static_cast<int*>(SSL_get_app_data(ssl));
  return 0;  // not kept
}

// Talks TLS directly, without gRPC, so that the negotiated group, the version and the number of
// session tickets can be seen. A null client sends no certificate.
TlsOutcome ConnectTls(const std::string& line, const ServerCertificate* client) {
  const std::vector<std::string> f = HandshakeFields(line);
  TlsOutcome out;
  if (f.size() != 6 || f[2] != "unix") {
    ADD_FAILURE() << "expected a unix socket: " << line;
    return out;
  }
  signal(SIGPIPE, SIG_IGN);  // a refused client may write into a closed socket
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", f[3].c_str());
  // A server that stays silent ends the handshake or the read after five seconds, giving served ==
  // false instead of a hung test.
  timeval timeout{5, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ADD_FAILURE() << "connect " << f[3];
    close(fd);
    return out;
  }
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
  // The library calls the new-session callback only with client caching switched on, so this is
  // needed for the ticket count.
  SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_CLIENT);
  SSL_CTX_sess_set_new_cb(ctx, CountTicket);
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
  const std::string server_pem = DerToPem(DecodeRawStd(f[5]));
  // The BIO reads server_pem's memory without copying it, so the string has to outlive the BIO.
  BIO* bio = BIO_new_mem_buf(server_pem.data(), static_cast<int>(server_pem.size()));
  X509* server_cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  // The store takes its own reference, so the certificate is freed right after. It becomes the
  // sole trust anchor of this context.
  X509_STORE_add_cert(SSL_CTX_get_cert_store(ctx), server_cert);
  X509_free(server_cert);
  if (client) {
    bio = BIO_new_mem_buf(client->cert_pem.data(), static_cast<int>(client->cert_pem.size()));
    X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    bio = BIO_new_mem_buf(client->key_pem.data(), static_cast<int>(client->key_pem.size()));
    EVP_PKEY* key = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    // Both setters take their own references too, which is why the certificate and key are
    // released below.
    EXPECT_EQ(SSL_CTX_use_certificate(ctx, cert), 1);
    EXPECT_EQ(SSL_CTX_use_PrivateKey(ctx, key), 1);
    X509_free(cert);
    EVP_PKEY_free(key);
  }
  SSL* ssl = SSL_new(ctx);
  // Must be set before the handshake, since CountTicket dereferences it as soon as a session
  // arrives.
  SSL_set_app_data(ssl, &out.tickets);
  SSL_set_fd(ssl, fd);
  SSL_set1_host(ssl, "localhost");
  SSL_set1_groups_list(ssl, "X25519:P-256");  // a key share for X25519 alone
  // ALPN's wire format puts a length byte before each name: 2, then "h2".
  static constexpr unsigned char kAlpn[] = {2, 'h', '2'};
  SSL_set_alpn_protos(ssl, kAlpn, sizeof kAlpn);
  if (SSL_connect(ssl) == 1) {
    out.group = SSL_get_negotiated_group(ssl);
    out.version = SSL_version(ssl);
    char buf[64];
    // In TLS 1.3 the client finishes its side before the server has judged the client certificate,
    // so SSL_connect can succeed for a client that is then refused. Only data from the server
    // proves acceptance. This read also processes tickets sent ahead of that data.
    out.served = SSL_read(ssl, buf, sizeof buf) > 0;
  }
  SSL_free(ssl);
  SSL_CTX_free(ctx);
  // SSL_set_fd leaves the descriptor with the caller, so SSL_free does not close it.
  close(fd);
  return out;
}

TEST_F(ServerTest, TlsAsTerraformsClientMeetsIt) {
  Plugin plugin(Env());
  const std::string line = plugin.HandshakeLine();
  auto stranger = GenerateServerCertificate();
  ASSERT_TRUE(stranger.ok());
  const std::vector<std::tuple<std::string, const ServerCertificate*, bool>> cases = {
      {"the announced certificate", &client_, true},
      {"no client certificate", nullptr, false},
      {"another certificate", &*stranger, false},
  };
  for (const auto& [label, cert, served] : cases) {
    TlsOutcome got = ConnectTls(line, cert);
    EXPECT_EQ(got.served, served) << label;
    // A refused connection may have failed at different points, so its version, group and tickets
    // say nothing.
    if (!served) continue;
    EXPECT_EQ(got.version, TLS1_3_VERSION) << label;
    EXPECT_EQ(got.group, NID_X25519) << label << ": its first key share taken, no second ClientHello";
    EXPECT_EQ(got.tickets, 0) << label << ": a plugin connection is never resumed";
  }
}

TEST_F(ServerTest, PlaintextWhenTerraformSendsNoCertificate) {
  auto env = Env();
  env.erase(env.begin() + 2);  // TF_DISABLE_PLUGIN_TLS: no PLUGIN_CLIENT_CERT
  Plugin plugin(env);
  std::string line = plugin.HandshakeLine();
  EXPECT_EQ(line.back(), '|') << "empty certificate field: " << line;
  int status = 0;
  EXPECT_TRUE(HealthCheck(Dial(ParseHandshake(line), nullptr), &status).ok());
  EXPECT_EQ(status, 1);
  kill(plugin.pid(), SIGINT);  // cancels what runs, as StopProvider does; the plugin stays
  // -1 means still running: SIGINT must not have ended the plugin within 300 ms. SIGTERM below
  // must end it, with status 0.
  EXPECT_EQ(plugin.WaitExit(std::chrono::milliseconds(300)), -1);
  kill(plugin.pid(), SIGTERM);
  EXPECT_EQ(plugin.WaitExit(std::chrono::milliseconds(2000)), 0);
}

TEST_F(ServerTest, ListensInAPrivateDirectoryOrFallsBackToLoopbackTCP) {
  // mkdtemp writes the chosen name over the X's, so this has to be a writable array.
  char tmpl[] = "/tmp/plugin-test-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string dir = tmpl;
  struct Case {
    std::string socket_dir;  // PLUGIN_UNIX_SOCKET_DIR
    std::string network, address_prefix;
  };
  const std::vector<Case> cases = {
      {dir, "unix", dir + "/plugin-"}, {dir + "/missing", "tcp", "127.0.0.1:"},  // no socket possible: TCP on loopback
  };
  for (const Case& c : cases) {
    auto env = Env();
    env.push_back({"PLUGIN_UNIX_SOCKET_DIR", c.socket_dir});
    Plugin plugin(env);
    std::string line = plugin.HandshakeLine();
    const std::vector<std::string> f = HandshakeFields(line);
    ASSERT_EQ(f.size(), 6u) << line;
    EXPECT_EQ(f[2], c.network);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(f[3].rfind(c.address_prefix, 0), 0u) << f[3];
    if (c.network == "unix") {
      struct stat st {};
      // Cuts the socket's file name off to look at the mode of the directory that holds it.
      ASSERT_EQ(stat(f[3].substr(0, f[3].rfind('/')).c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 0777, 0700u) << "only our user may reach the socket";
    }
    int status = 0;
    EXPECT_TRUE(HealthCheck(Dial(ParseHandshake(line), &client_), &status).ok()) << c.network;
    kill(plugin.pid(), SIGTERM);
    EXPECT_EQ(plugin.WaitExit(std::chrono::milliseconds(2000)), 0);
  }
  // rmdir refuses a directory that is not empty, so anything the plugin left behind fails here.
  EXPECT_EQ(rmdir(dir.c_str()), 0) << "the socket directory is removed at exit";
}

// Alive and not a zombie.
bool Running(pid_t pid) {
  // The file reads like "42 (name) S 1 ...", with the state letter two places after the
  // parenthesis that closes the name. The name may itself contain ')', hence the search from the
  // end. For a pid that is gone the file does not open, the text is empty and the answer is false.
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  size_t paren = text.rfind(')');
  return paren != std::string::npos && paren + 2 < text.size() && text[paren + 2] != 'Z';
}

TEST_F(ServerTest, DiesWithAKilledParent) {
  // The plugin's parent plays Terraform and is killed without closing it.
  int pids[2];
  ASSERT_EQ(pipe(pids), 0);
  auto env = Env();
  pid_t parent = fork();
  if (parent == 0) {
    close(pids[0]);
    Plugin* plugin = new Plugin(env);  // never destroyed: this process is killed
    // Waits until the plugin is up before its pid is reported, so the kill hits a started plugin
    // and not one still being launched.
    plugin->HandshakeLine();
    pid_t child = plugin->pid();
    if (write(pids[1], &child, sizeof child) != sizeof child) _exit(1);
    pause();
    _exit(0);
  }
  close(pids[1]);
  pid_t plugin = -1;
  ASSERT_EQ(read(pids[0], &plugin, sizeof plugin), static_cast<ssize_t>(sizeof plugin));
  close(pids[0]);
  ASSERT_TRUE(Running(plugin));
  // SIGKILL leaves the parent no chance to clean up, so the plugin has to notice the loss on its
  // own.
  kill(parent, SIGKILL);
  waitpid(parent, nullptr, 0);
  // The plugin is not a child of this process, so waitpid cannot watch it; its state is polled
  // through /proc instead.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (Running(plugin) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_FALSE(Running(plugin)) << "orphaned plugin " << plugin << " still runs";
  if (Running(plugin)) kill(plugin, SIGKILL);
}

TEST_F(ServerTest, RefusesAClientThatDoesNotSpeakProtocol6) {
  auto env = Env();
  // Index 1 is PLUGIN_PROTOCOL_VERSIONS; the client now offers 5 alone.
  env[1].second = "5";
  Plugin plugin(env);
  EXPECT_EQ(plugin.WaitExit(std::chrono::milliseconds(5000)), 1);
  // No handshake line may appear, as its reader would take it for a started server.
  EXPECT_EQ(plugin.Stdout(), "");
  EXPECT_TRUE(std::regex_search(plugin.Stderr(), std::regex(R"(^\d{4}/\d\d/\d\d \d\d:\d\d:\d\d .*protocol)")));
}

}  // namespace
}  // namespace tf::plugin
