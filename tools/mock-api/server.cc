#include "server.h"

#include <dirent.h>
#include <httplib.h>
#include <netinet/in.h>
#include <openssl/crypto.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <sys/socket.h>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <deque>
#include <iostream>
#include <memory>
#include <random>
#include <regex>
#include <set>
#include <thread>

#include "api.h"

namespace kestrelon::mockapi {

namespace {

constexpr const char* kApiVersion = "2023-11-01";
constexpr size_t kMaxRecorded = 10000;
constexpr int kMaxDelayMs = 60000;
// Idle kept-alive connections are closed after this long.
constexpr int kKeepAliveSeconds = 5;
// httplib closes a connection after this many requests; clients reuse theirs
// for as long as the server lets them.
constexpr size_t kKeepAliveMaxRequests = 1000000;
// A bound on connection threads, far above what Terraform's parallelism opens.
constexpr size_t kMaxConnectionThreads = 4096;
// Replies shorter than this go out uncompressed whatever the client accepts,
// as web servers' and gzip middlewares' minimum sizes (about 1 KB) have it: a
// few hundred bytes of JSON barely shrink, and httplib would otherwise set up
// a zlib stream on both sides for every reply.
constexpr size_t kCompressFrom = 1024;

struct Fault {
  int id = 0;
  std::string method;  // empty: any
  std::string path_regex;
  std::regex re;
  int status = 0;  // 0: answer normally (after any delay)
  std::string body;
  std::string content_type = "application/json";
  int remaining = 1;  // -1: until cleared
  int delay_ms = 0;
  bool drop = false;
  bool process = false;  // let the platform act first, then replace or drop its answer
  // At or above 0: only this many bytes of the body go out (the headers
  // announce it whole), then the connection is closed: a reply cut off.
  int truncate_at = -1;
  // Below 1, each matching request meets the fault with this chance, drawn
  // from a generator seeded per fault, so a run can be repeated.
  double probability = 1;
  uint64_t seed = 1;
  std::mt19937_64 rng;

  Json ToJson() const {
    return {{"id", id},
            {"method", method},
            {"path_regex", path_regex},
            {"status", status},
            {"body", body},
            {"content_type", content_type},
            {"count", remaining},
            {"delay_ms", delay_ms},
            {"drop", drop},
            {"process", process},
            {"truncate_at", truncate_at},
            {"probability", probability},
            {"seed", seed}};
  }
};

std::multimap<std::string, std::string> ParseQuery(const std::string& raw) {
  std::multimap<std::string, std::string> out;
  size_t start = 0;
  while (start < raw.size()) {
    size_t amp = raw.find('&', start);
    if (amp == std::string::npos) amp = raw.size();
    std::string pair = raw.substr(start, amp - start);
    if (!pair.empty()) {
      size_t eq = pair.find('=');
      std::string name = pair.substr(0, eq);
      std::string value = eq == std::string::npos ? "" : pair.substr(eq + 1);
      out.emplace(PercentDecode(name, true), PercentDecode(value, true));
    }
    start = amp + 1;
  }
  return out;
}

// The credential never goes into the request log; the scheme and whether one was sent do.
std::string RedactAuthorization(const std::string& value) {
  size_t blank = value.find(' ');
  if (blank == std::string::npos) {
    // A scheme alone ("Bearer" with its blank trimmed) is kept; a bare word may be a secret.
    bool scheme_only = strcasecmp(value.c_str(), "Bearer") == 0 || strcasecmp(value.c_str(), "Basic") == 0;
    return value.empty() || scheme_only ? value : "***";
  }
  std::string scheme = value.substr(0, blank + 1);
  return value.size() > blank + 1 ? scheme + "***" : scheme;
}

bool SameSecret(const std::string& a, const std::string& b) {
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

int PortOf(const sockaddr_storage& addr) {
  if (addr.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in&>(addr).sin_port);
  if (addr.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6&>(addr).sin6_port);
  return -1;
}

// httplib does not hand its socket to handlers; find the connection by its ports.
int FindConnection(int local_port, int remote_port) {
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr) return -1;
  int found = -1;
  while (dirent* entry = readdir(dir)) {
    int fd = atoi(entry->d_name);
    if (fd <= 2) continue;
    sockaddr_storage local{}, peer{};
    socklen_t len = sizeof local;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len) != 0) continue;
    len = sizeof peer;
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len) != 0) continue;
    if (PortOf(local) == local_port && PortOf(peer) == remote_port) {
      found = fd;
      break;
    }
  }
  closedir(dir);
  return found;
}

// Idle kept-alive connections wait for their next request until the keep-alive
// time runs out; a stopping server wakes them by shutting them down.
void ShutDownConnections(int local_port) {
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr) return;
  while (dirent* entry = readdir(dir)) {
    int fd = atoi(entry->d_name);
    if (fd <= 2) continue;
    sockaddr_storage local{}, peer{};
    socklen_t len = sizeof local;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len) != 0 || PortOf(local) != local_port) continue;
    len = sizeof peer;
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len) != 0) continue;  // the listening socket
    shutdown(fd, SHUT_RDWR);
  }
  closedir(dir);
}

bool LooksLikeUUID(const std::string& s) {
  static const std::regex kPattern("^[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}$");
  return std::regex_match(s, kPattern);
}

std::string Lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return s;
}

// httplib serves each connection on one task for as long as it is kept alive,
// so a fixed pool is exhausted by idle connections and every further client
// waits for one of them to time out. This pool starts a thread whenever no
// idle one is waiting and keeps finished threads for the next connection.
class GrowingPool : public httplib::TaskQueue {
 public:
  GrowingPool() = default;
  GrowingPool(const GrowingPool&) = delete;
  GrowingPool& operator=(const GrowingPool&) = delete;
  ~GrowingPool() override { shutdown(); }

  void enqueue(std::function<void()> fn) override {
    std::lock_guard<std::mutex> lock(mu_);
    jobs_.push_back(std::move(fn));
    if (idle_ < jobs_.size() && threads_.size() < kMaxConnectionThreads) {
      threads_.emplace_back([this] { Work(); });
    } else {
      cv_.notify_one();
    }
  }

  void shutdown() override {
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (stopping_) return;
      stopping_ = true;
    }
    cv_.notify_all();
    for (auto& t : threads_) t.join();
  }

 private:
  void Work() {
    std::unique_lock<std::mutex> lock(mu_);
    while (true) {
      ++idle_;
      cv_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
      --idle_;
      if (jobs_.empty()) return;  // stopping, nothing left to serve
      std::function<void()> fn = std::move(jobs_.front());
      jobs_.pop_front();
      lock.unlock();
      fn();
      lock.lock();
    }
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> jobs_;
  std::vector<std::thread> threads_;  // only enqueue (the accept thread) and shutdown touch it
  size_t idle_ = 0;
  bool stopping_ = false;
};

// httplib listens with a backlog of 5, which a burst of new connections from
// parallel clients overflows (the kernel then drops SYNs and the client waits a
// second to retry). Listening again on the bound socket raises the backlog.
bool RaiseListenBacklog(int port) {
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr) return false;
  bool raised = false;
  while (dirent* entry = readdir(dir)) {
    int fd = atoi(entry->d_name);
    if (fd <= 2) continue;
    int listening = 0;
    socklen_t len = sizeof listening;
    if (getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &len) != 0 || listening == 0) continue;
    sockaddr_storage local{};
    len = sizeof local;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len) != 0 || PortOf(local) != port) continue;
    raised = listen(fd, SOMAXCONN) == 0;
    break;
  }
  closedir(dir);
  return raised;
}

}  // namespace

struct MockServer::Impl {
  Options options;
  Api api;
  std::unique_ptr<httplib::Server> http;
  std::thread thread;
  int port = -1;
  bool tls = false;
  X509_STORE* client_roots = nullptr;

  std::mutex mu;  // guards everything below
  std::deque<Json> requests;
  uint64_t seq = 0;
  std::vector<Fault> faults;
  int next_fault_id = 1;
  std::set<std::string> issued_tokens;

  explicit Impl(Options o) : options(std::move(o)), api(options.team) {}
  ~Impl() {
    if (client_roots != nullptr) X509_STORE_free(client_roots);
  }

  bool SetupTls(SSL_CTX& ctx) {
    SSL_CTX_set_min_proto_version(&ctx, TLS1_2_VERSION);
    SSL_CTX_set_options(&ctx, SSL_OP_NO_COMPRESSION | SSL_OP_NO_SESSION_RESUMPTION_ON_RENEGOTIATION);
    if (SSL_CTX_use_certificate_chain_file(&ctx, options.tls_cert_file.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(&ctx, options.tls_key_file.c_str(), SSL_FILETYPE_PEM) != 1 ||
        SSL_CTX_check_private_key(&ctx) != 1) {
      return false;
    }
    if (!options.client_ca_file.empty()) {
      STACK_OF(X509_NAME)* names = SSL_load_client_CA_file(options.client_ca_file.c_str());
      if (names == nullptr) return false;
      SSL_CTX_set_client_CA_list(&ctx, names);
      // Ask every client for a certificate but let the handshake through without
      // one (or with an untrusted one): only /api/auth needs it, and it checks
      // the chain itself so it can answer 401 with a message.
      SSL_CTX_set_verify(&ctx, SSL_VERIFY_PEER, [](int, X509_STORE_CTX*) { return 1; });
    }
    // Clients resume TLS sessions on new connections; with peer verification
    // on, OpenSSL refuses that (an internal-error alert) unless the sessions
    // carry a context of ours.
    static const unsigned char kSessionContext[] = "kestrelon-mock-api";
    SSL_CTX_set_session_id_context(&ctx, kSessionContext, sizeof kSessionContext - 1);
    return true;
  }

  std::optional<Fault> TakeFault(const std::string& method, const std::string& path) {
    std::lock_guard<std::mutex> lock(mu);
    for (auto it = faults.begin(); it != faults.end(); ++it) {
      if (!it->method.empty() && it->method != method) continue;
      if (!std::regex_search(path, it->re)) continue;
      if (it->probability < 1 && std::uniform_real_distribution<double>(0, 1)(it->rng) >= it->probability) continue;
      Fault f = *it;
      if (it->remaining > 0 && --it->remaining == 0) faults.erase(it);
      return f;
    }
    return std::nullopt;
  }

  void Record(const httplib::Request& req, const std::string& path, const std::string& query, int status, bool faulted,
              bool dropped) {
    Json headers = Json::object();
    for (const auto& [name, value] : req.headers) {
      if (headers.contains(name)) continue;
      headers[name] = strcasecmp(name.c_str(), "Authorization") == 0 ? RedactAuthorization(value) : value;
    }
    Json body_json = Json::parse(req.body, nullptr, false);
    std::lock_guard<std::mutex> lock(mu);
    Json entry = {{"seq", ++seq},     {"time", NowRFC3339Millis()}, {"method", req.method}, {"path", path},
                  {"query", query},   {"headers", headers},         {"body", req.body},     {"status", status},
                  {"fault", faulted}, {"dropped", dropped}};
    if (!body_json.is_discarded()) entry["json"] = body_json;
    requests.push_back(std::move(entry));
    if (requests.size() > kMaxRecorded) requests.pop_front();
  }

  static void Drop(const httplib::Request& req) {
    int fd = req.ssl != nullptr ? SSL_get_fd(req.ssl) : FindConnection(req.local_port, req.remote_port);
    if (fd >= 0) shutdown(fd, SHUT_RDWR);
  }

  // Announces the whole body but sends only its first `keep` bytes; the
  // failed write ends the connection.
  static void SendCut(httplib::Response& res, std::string body, const std::string& content_type, size_t keep) {
    const size_t length = body.size();
    keep = std::min(keep, length);
    auto shared = std::make_shared<std::string>(std::move(body));
    res.set_content_provider(length, content_type, [shared, keep](size_t offset, size_t, httplib::DataSink& sink) {
      if (offset < keep) return sink.write(shared->data() + offset, keep - offset);
      return false;
    });
  }

  static void Send(httplib::Response& res, const ApiReply& reply) {
    res.status = reply.status;
    if (!reply.body) return;
    std::string body = Dump(*reply.body);
    if (body.size() >= kCompressFrom) {
      res.set_content(std::move(body), "application/json");
      return;
    }
    // httplib compresses a body set whole, not one that a sized provider writes.
    auto shared = std::make_shared<std::string>(std::move(body));
    res.set_content_provider(shared->size(), "application/json",
                             [shared](size_t offset, size_t, httplib::DataSink& sink) {
                               return sink.write(shared->data() + offset, shared->size() - offset);
                             });
  }

  bool Authorized(const httplib::Request& req) {
    std::string value = req.get_header_value("Authorization");
    if (value.rfind("Bearer ", 0) != 0) return false;
    std::string token = value.substr(7);
    if (token.empty()) return false;
    if (!options.token.empty() && SameSecret(token, options.token)) return true;
    std::lock_guard<std::mutex> lock(mu);
    return issued_tokens.count(token) != 0;
  }

  ApiReply Exchange(const httplib::Request& req) {
    if (req.method != "POST") return ErrorReply(405, "method not allowed");
    Json body;
    if (auto e = check::ParseObject(req.body, &body)) return *e;
    if (auto e = check::Types(body, {{"teamID", check::Kind::kString},
                                     {"bundle", check::Kind::kStringArray},
                                     {"teamSlug", check::Kind::kString},
                                     {"audience", check::Kind::kString}})) {
      return *e;
    }
    if (!body.contains("teamID") || !body["teamID"].is_string() || !LooksLikeUUID(body["teamID"])) {
      return ErrorReply(400, "teamID must be a UUID");
    }
    if (!options.team_id.empty() && Lower(body["teamID"]) != Lower(options.team_id)) {
      return ErrorReply(401, "unknown team");
    }
    std::vector<std::string> bundle;
    for (const auto& b : body.value("bundle", Json::array())) {
      auto der = Base64Decode(b.get<std::string>());
      if (!der) return ErrorReply(400, "bundle elements must be base64");
      bundle.push_back(*der);
    }
    if (req.ssl == nullptr || client_roots == nullptr)
      return ErrorReply(401, "a trusted client certificate is required");
    X509* peer = SSL_get1_peer_certificate(req.ssl);
    if (peer == nullptr) return ErrorReply(401, "a trusted client certificate is required");
    X509_STORE_CTX* ctx = X509_STORE_CTX_new();
    X509_STORE_CTX_init(ctx, client_roots, peer, SSL_get_peer_cert_chain(req.ssl));
    X509_STORE_CTX_set_purpose(ctx, X509_PURPOSE_SSL_CLIENT);
    bool trusted = X509_verify_cert(ctx) == 1;
    std::string why = X509_verify_cert_error_string(X509_STORE_CTX_get_error(ctx));
    X509_STORE_CTX_free(ctx);
    unsigned char* der = nullptr;
    int der_len = i2d_X509(peer, &der);
    std::string peer_der(reinterpret_cast<char*>(der), der_len > 0 ? der_len : 0);
    OPENSSL_free(der);
    X509_free(peer);
    if (!trusted) return ErrorReply(401, "client certificate not trusted: " + why);
    if (bundle.empty() || bundle[0] != peer_der) {
      return ErrorReply(401, "bundle does not match the client certificate");
    }
    std::string token = RandomHex(32);
    std::lock_guard<std::mutex> lock(mu);
    issued_tokens.insert(token);
    return {201, Json{{"token", token}}};
  }

  ApiReply Serve(const httplib::Request& req, const std::vector<std::string>& segments, const std::string& query) {
    if (req.get_header_value("X-Kestrelon-Api-Version") != kApiVersion) {
      return ErrorReply(400, std::string("X-Kestrelon-Api-Version must be ") + kApiVersion);
    }
    if (segments.size() == 1 && segments[0] == "auth") return Exchange(req);
    if (!Authorized(req)) return ErrorReply(401, "missing or invalid bearer token");
    return api.Handle({req.method, segments, ParseQuery(query), req.body});
  }

  void HandleApi(const httplib::Request& req, httplib::Response& res, const std::string& path,
                 const std::string& query) {
    std::optional<Fault> fault = TakeFault(req.method, path);
    if (fault && fault->delay_ms > 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(std::min(fault->delay_ms, kMaxDelayMs)));
    }
    bool replaces = fault && (fault->drop || fault->status != 0);
    ApiReply reply;
    if (!replaces || fault->process) reply = Serve(req, SplitPath(path.substr(4)), query);
    if (replaces && fault->drop) {
      Record(req, path, query, 0, true, true);
      Drop(req);
      return;
    }
    const bool cut = fault && fault->truncate_at >= 0;
    if (replaces) {
      res.status = fault->status;
      if (cut) {
        SendCut(res, fault->body, fault->content_type, static_cast<size_t>(fault->truncate_at));
      } else if (!fault->body.empty()) {
        res.set_content(fault->body, fault->content_type.c_str());
      }
    } else if (cut) {
      res.status = reply.status;
      SendCut(res, reply.body ? Dump(*reply.body) : "", "application/json", static_cast<size_t>(fault->truncate_at));
    } else {
      Send(res, reply);
    }
    Record(req, path, query, res.status, fault.has_value(), false);
  }

  ApiReply Control(const httplib::Request& req, const std::vector<std::string>& s, const std::string& query) {
    auto params = ParseQuery(query);
    std::string what = s.size() == 2 ? s[1] : "";
    if (what == "health" && req.method == "GET") return {200, Json{{"status", "ok"}}};
    if (what == "requests") {
      std::lock_guard<std::mutex> lock(mu);
      if (req.method == "DELETE") {
        requests.clear();
        return {204, std::nullopt};
      }
      if (req.method != "GET") return ErrorReply(405, "method not allowed");
      std::optional<std::regex> re;
      if (auto it = params.find("path_regex"); it != params.end()) {
        try {
          re.emplace(it->second);
        } catch (const std::regex_error&) {
          return ErrorReply(400, "path_regex is not a valid regular expression");
        }
      }
      std::string method = params.count("method") ? params.find("method")->second : "";
      Json list = Json::array();
      for (const auto& r : requests) {
        if (!method.empty() && r["method"] != method) continue;
        if (re && !std::regex_search(r["path"].get<std::string>(), *re)) continue;
        list.push_back(r);
      }
      return {200, list};
    }
    if (what == "faults") {
      std::lock_guard<std::mutex> lock(mu);
      if (req.method == "DELETE") {
        faults.clear();
        return {204, std::nullopt};
      }
      if (req.method == "GET") {
        Json list = Json::array();
        for (const auto& f : faults) list.push_back(f.ToJson());
        return {200, list};
      }
      if (req.method != "POST") return ErrorReply(405, "method not allowed");
      Json body;
      if (auto e = check::ParseObject(req.body, &body)) return *e;
      using check::Kind;
      if (auto e = check::Types(body, {{"method", Kind::kString},
                                       {"path_regex", Kind::kString},
                                       {"status", Kind::kInteger},
                                       {"body", Kind::kString},
                                       {"content_type", Kind::kString},
                                       {"count", Kind::kInteger},
                                       {"delay_ms", Kind::kInteger},
                                       {"drop", Kind::kBool},
                                       {"process", Kind::kBool},
                                       {"truncate_at", Kind::kInteger},
                                       {"seed", Kind::kInteger}})) {
        return *e;
      }
      if (body.contains("probability") && !body["probability"].is_number()) {
        return ErrorReply(400, "probability must be a number");
      }
      Fault f;
      f.id = next_fault_id++;
      f.method = body.value("method", "");
      f.path_regex = body.value("path_regex", "");
      try {
        f.re = std::regex(f.path_regex);
      } catch (const std::regex_error&) {
        return ErrorReply(400, "path_regex is not a valid regular expression");
      }
      f.status = body.value("status", 0);
      f.body = body.value("body", "");
      f.content_type = body.value("content_type", "application/json");
      f.remaining = body.value("count", 1);
      f.delay_ms = body.value("delay_ms", 0);
      f.drop = body.value("drop", false);
      f.process = body.value("process", false);
      f.truncate_at = body.value("truncate_at", -1);
      f.probability = body.value("probability", 1.0);
      f.seed = body.value("seed", uint64_t{1});
      f.rng.seed(f.seed);
      if (!(f.probability > 0 && f.probability <= 1))
        return ErrorReply(400, "probability must be above 0 and at most 1");
      if (f.status != 0 && (f.status < 100 || f.status > 599)) return ErrorReply(400, "status must be 100 to 599");
      if (f.remaining == 0 || f.remaining < -1) return ErrorReply(400, "count must be positive, or -1 for no limit");
      if (f.delay_ms < 0 || f.delay_ms > kMaxDelayMs) return ErrorReply(400, "delay_ms must be 0 to 60000");
      if (body.contains("truncate_at") && f.truncate_at < 0) return ErrorReply(400, "truncate_at must be 0 or more");
      if (f.status == 0 && !f.drop && f.delay_ms == 0 && f.truncate_at < 0) {
        return ErrorReply(400, "a fault needs a status, drop, delay_ms or truncate_at");
      }
      faults.push_back(f);
      return {201, f.ToJson()};
    }
    if (what == "objects" && req.method == "GET") return {200, api.Dump()};
    if ((what == "delete-object" || what == "patch-object") && req.method == "POST") {
      auto it = params.find("path");
      if (it == params.end()) return ErrorReply(400, "the query parameter path is required");
      std::string api_path = it->second;
      if (api_path.rfind("/api/", 0) == 0) api_path = api_path.substr(4);
      std::vector<std::string> segments = SplitPath(api_path);
      if (what == "delete-object") {
        // Some deletes succeed for missing objects; here a miss is always reported.
        if (!api.Has(segments)) return ErrorReply(404, "no object at that path");
        return api.Handle({"DELETE", segments, {}, ""}, /*force=*/true);
      }
      Json patch = Json::parse(req.body, nullptr, false);
      if (patch.is_discarded()) return ErrorReply(400, "request body is not valid JSON");
      return api.Patch(segments, patch);
    }
    return ErrorReply(404, "unknown control endpoint");
  }

  void Handle(const httplib::Request& req, httplib::Response& res) {
    res.set_header("X-Request-Id", NewUUID());
    try {
      Route(req, res);
    } catch (const std::exception& e) {
      // A request the checks above let through by mistake: answer like a platform bug would.
      Send(res, ErrorReply(500, std::string("internal error: ") + e.what()));
    }
  }

  void Route(const httplib::Request& req, httplib::Response& res) {
    size_t q = req.target.find('?');
    std::string path = req.target.substr(0, q);
    std::string query = q == std::string::npos ? "" : req.target.substr(q + 1);
    if (path == "/api" || path.rfind("/api/", 0) == 0) {
      HandleApi(req, res, path, query);
      return;
    }
    if (path.rfind("/_control/", 0) == 0) {
      Send(res, Control(req, SplitPath(path), query));
      return;
    }
    // Recorded too: a client with a wrong base URL shows up in the log.
    Send(res, ErrorReply(404, "not found"));
    Record(req, path, query, res.status, false, false);
  }
};

MockServer::MockServer(Options options) : impl_(std::make_unique<Impl>(std::move(options))) {}

MockServer::~MockServer() { Stop(); }

bool MockServer::Start(std::string* error) {
  Impl& m = *impl_;
  // A dropped connection makes the next write fail; that must not end the process.
  std::signal(SIGPIPE, SIG_IGN);
  bool want_tls = !m.options.tls_cert_file.empty() || !m.options.tls_key_file.empty();
  if (want_tls) {
    if (m.options.tls_cert_file.empty() || m.options.tls_key_file.empty()) {
      *error = "--tls-cert and --tls-key go together";
      return false;
    }
    m.http = std::make_unique<httplib::SSLServer>([&m](SSL_CTX& ctx) { return m.SetupTls(ctx); });
    if (!m.http->is_valid()) {
      *error = "cannot load the TLS certificate, key or client CA";
      return false;
    }
    if (!m.options.client_ca_file.empty()) {
      m.client_roots = X509_STORE_new();
      if (X509_STORE_load_file(m.client_roots, m.options.client_ca_file.c_str()) != 1) {
        *error = "cannot load the client CA file " + m.options.client_ca_file;
        return false;
      }
    }
    m.tls = true;
  } else {
    if (!m.options.client_ca_file.empty()) {
      *error = "--client-ca needs --tls-cert and --tls-key";
      return false;
    }
    m.http = std::make_unique<httplib::Server>();
  }
  httplib::Server& http = *m.http;
  http.new_task_queue = [] { return new GrowingPool(); };
  // Replies go out as headers and body in two writes; with Nagle's algorithm
  // the second waits for the client's delayed ACK (~40 ms) on every request
  // after the first on a kept-alive connection. Accepted sockets inherit this.
  http.set_tcp_nodelay(true);
  http.set_keep_alive_timeout(kKeepAliveSeconds);
  http.set_keep_alive_max_count(kKeepAliveMaxRequests);
  http.set_payload_max_length(16 << 20);
  auto handler = [&m](const httplib::Request& req, httplib::Response& res) { m.Handle(req, res); };
  const std::string any = "[\\s\\S]*";
  http.Get(any, handler).Post(any, handler).Put(any, handler).Delete(any, handler).Patch(any, handler);
  http.Options(any, handler);
  // Replies that httplib makes itself (bad request line, body too large) get a request ID too.
  http.set_error_handler(httplib::Server::HandlerWithResponse([](const httplib::Request&, httplib::Response& res) {
    if (!res.has_header("X-Request-Id")) res.set_header("X-Request-Id", NewUUID());
    return httplib::Server::HandlerResponse::Unhandled;
  }));
  if (m.options.verbose) {
    http.set_logger([](const httplib::Request& req, const httplib::Response& res) {
      std::cerr << req.method << " " << req.target << " -> " << res.status << std::endl;
    });
  }
  const char* host = "127.0.0.1";
  if (m.options.port == 0) {
    m.port = http.bind_to_any_port(host);
  } else {
    m.port = http.bind_to_port(host, m.options.port) ? m.options.port : -1;
  }
  if (m.port <= 0) {
    *error = "cannot listen on 127.0.0.1:" + std::to_string(m.options.port);
    return false;
  }
  if (!RaiseListenBacklog(m.port)) {
    *error = "cannot raise the listen backlog on 127.0.0.1:" + std::to_string(m.port);
    return false;
  }
  m.thread = std::thread([&http] { http.listen_after_bind(); });
  return true;
}

void MockServer::Stop() {
  if (impl_->http) impl_->http->stop();
  if (impl_->thread.joinable()) ShutDownConnections(impl_->port);
  if (impl_->thread.joinable()) impl_->thread.join();
}

int MockServer::port() const { return impl_->port; }

std::string MockServer::root_url() const {
  return std::string(impl_->tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(impl_->port);
}

std::string MockServer::base_url() const { return root_url() + "/api"; }

Api& MockServer::api() { return impl_->api; }

}  // namespace kestrelon::mockapi
