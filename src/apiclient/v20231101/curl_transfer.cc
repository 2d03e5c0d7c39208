#include "apiclient/v20231101/curl_transfer.h"

#include <strings.h>
#include <sys/socket.h>

#include <cstdlib>
#include <utility>

#include "base/text.h"

namespace kestrelon::apiclient::v20231101 {

base::Error URLError(const Request& req, const std::string& why) {
  std::string op = req.method.empty() ? "Get" : req.method.substr(0, 1);
  for (std::size_t i = 1; i < req.method.size(); ++i) {
    char c = req.method[i];
    op += (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
  }
  return base::Error{op + " " + base::QuoteBackslashed(RedactedURL(req.url)) + ": " + why};
}

namespace {

struct Transfer {
  const base::Context* ctx;
  const base::Context* req_ctx;
  Response* resp;
  std::size_t max_body = 0;
  bool replayable = false;  // libcurl may send it again on a fresh connection
  int prereq_calls = 0;     // connections the request was about to go out on
  bool headers_done = false;
  bool body_too_big = false;
  bool replay_refused = false;
  std::vector<curl_socket_t> sockets;  // made for new connections, to see when TCP is up
  bool cancelled() const { return ctx->Cancelled() || req_ctx->Cancelled(); }
};

size_t OnBody(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  if (t->resp->body.size() + size * n > t->max_body) {
    t->body_too_big = true;
    return 0;  // ends the transfer with a write error
  }
  t->resp->body.append(data, size * n);
  return size * n;
}

size_t OnHeader(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::string_view line(data, size * n);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.substr(0, 5) == "HTTP/") {
    t->resp->header = Headers();  // a new response (after 1xx): start over
    t->headers_done = false;
    // "HTTP/1.1 200 OK": the status, to tell a final reply from a 1xx one.
    std::size_t sp = line.find(' ');
    t->resp->status_code = sp == std::string_view::npos ? 0 : std::atoi(std::string(line.substr(sp + 1, 3)).c_str());
    return size * n;
  }
  if (line.empty()) {
    if (t->resp->status_code >= 200) t->headers_done = true;
    return size * n;
  }
  std::size_t colon = line.find(':');
  if (colon == std::string_view::npos) return size * n;
  std::string_view value = line.substr(colon + 1);
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
  t->resp->header.Add(line.substr(0, colon), value);
  return size * n;
}

int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<Transfer*>(user)->cancelled() ? 1 : 0;
}

// Called once a connection is ready, just before the request goes out on
// it. A second call means libcurl is about to send the request again on a
// fresh connection because the first one broke before the reply; a write
// may already have been carried out, so it is refused.
int OnPrereq(void* user, char*, char*, int, int) {
  auto* t = static_cast<Transfer*>(user);
  if (++t->prereq_calls > 1 && !t->replayable) {
    t->replay_refused = true;
    return CURL_PREREQFUNC_ABORT;
  }
  return CURL_PREREQFUNC_OK;
}

int OnSocket(void* user, curl_socket_t fd, curlsocktype purpose) {
  if (purpose == CURLSOCKTYPE_IPCXN) static_cast<Transfer*>(user)->sockets.push_back(fd);
  return CURL_SOCKOPT_OK;
}

// Whether one of the transfer's new sockets has its TCP connection up.
bool TCPConnected(const Transfer& t) {
  for (curl_socket_t fd : t.sockets) {
    sockaddr_storage peer{};
    socklen_t len = sizeof peer;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len) == 0) return true;
  }
  return false;
}

bool IsReplayable(const Request& req) {
  return (req.method == "GET" || req.method == "HEAD" || req.method == "OPTIONS" || req.method == "TRACE") && !req.body;
}

// The timeout of a "Keep-Alive: timeout=5, max=100" header, if it has one.
std::optional<std::chrono::seconds> KeepAliveTimeout(const std::string& value) {
  std::size_t at = 0;
  while (at < value.size()) {
    std::size_t end = value.find(',', at);
    if (end == std::string::npos) end = value.size();
    std::string part = value.substr(at, end - at);
    at = end + 1;
    const std::size_t first = part.find_first_not_of(" \t");
    if (first == std::string::npos) continue;
    part.erase(0, first);
    if (part.size() <= 8 || strncasecmp(part.c_str(), "timeout=", 8) != 0) continue;
    const std::string digits = part.substr(8, part.find_last_of("0123456789") + 1 - 8);
    if (digits.empty() || digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string::npos) {
      return std::nullopt;
    }
    return std::chrono::seconds(std::stol(digits));
  }
  return std::nullopt;
}

}  // namespace

void CurlTransfers::Lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
  static_cast<CurlTransfers*>(user)->share_locks_[data].lock();
}
void CurlTransfers::Unlock(CURL*, curl_lock_data data, void* user) {
  static_cast<CurlTransfers*>(user)->share_locks_[data].unlock();
}

CurlTransfers::CurlTransfers(CurlDoerOptions options)
    : opts_(std::move(options)), proxy_(ProxyConfigFromEnvironment()) {
  if (const char* f = std::getenv(kCertFileEnv)) cert_file_env_ = f;
  if (const char* d = std::getenv(kCertDirEnv)) cert_dir_env_ = d;
  if (opts_.ca_pem) {
    auto own = std::make_shared<CertRoots>();
    own->pem = *opts_.ca_pem;
    own->count = 1;
    roots_ = std::move(own);
  }
}

void CurlTransfers::MakeShare() {
  if (!Curl().error.empty()) return;  // every request reports it
  share_ = curl_share_init();
  if (share_) {
    curl_share_setopt(share_, CURLSHOPT_LOCKFUNC, &CurlTransfers::Lock);
    curl_share_setopt(share_, CURLSHOPT_UNLOCKFUNC, &CurlTransfers::Unlock);
    curl_share_setopt(share_, CURLSHOPT_USERDATA, this);
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  }
}

CurlTransfers::~CurlTransfers() {
  for (auto& h : idle_) Destroy(h);
  if (share_) curl_share_cleanup(share_);
}

std::shared_ptr<const CertRoots> CurlTransfers::Roots() {
  std::lock_guard<std::mutex> lock(mu_);
  if (!roots_) roots_ = SystemCertRoots(cert_file_env_, cert_dir_env_);
  return roots_;
}

// The most recently used idle handle; handles idle for longer than
// idle_timeout are closed (with their connections) on the way.
CurlTransfers::Handle CurlTransfers::Acquire() {
  std::vector<Handle> stale;
  Handle found;
  {
    std::lock_guard<std::mutex> lock(mu_);
    const auto cutoff = std::chrono::steady_clock::now() - opts_.idle_timeout;
    auto fresh = idle_.begin();
    while (fresh != idle_.end() && fresh->idle_since < cutoff) ++fresh;
    stale.assign(idle_.begin(), fresh);
    idle_.erase(idle_.begin(), fresh);
    if (!idle_.empty()) {
      found = idle_.back();
      idle_.pop_back();
    }
  }
  for (auto& h : stale) Destroy(h);
  if (found.easy) return found;
  return Handle{curl_easy_init(), curl_multi_init()};
}

void CurlTransfers::Release(Handle h) {
  h.idle_since = std::chrono::steady_clock::now();
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (static_cast<int>(idle_.size()) < opts_.max_idle_handles) {
      idle_.push_back(h);
      return;
    }
  }
  Destroy(h);
}

void CurlTransfers::Destroy(Handle h) {
  if (h.easy) curl_easy_cleanup(h.easy);
  if (h.multi) curl_multi_cleanup(h.multi);
}

Attempt CurlTransfers::Once(const base::Context& ctx, const Request& req) {
  std::call_once(share_once_, [this] { MakeShare(); });
  Response resp;
  Transfer t{&ctx, &req.context, &resp};
  t.max_body = opts_.max_body_bytes;
  t.replayable = IsReplayable(req);
  const bool tls = req.url.compare(0, 8, "https://") == 0;
  auto chosen = ProxyForURL(proxy_, req.url);
  if (!chosen.ok()) return {URLError(req, chosen.error().message), true};
  const std::string proxy = chosen->value_or("");
  std::shared_ptr<const CertRoots> roots;
  if (tls || proxy.compare(0, 8, "https://") == 0) {
    roots = Roots();
    if (roots->count == 0) return {URLError(req, roots->error), true};
  }
  Handle h = Acquire();
  if (!h.easy || !h.multi) {
    Destroy(h);
    return {URLError(req, "cannot create a transfer handle"), true};
  }
  // A write on a connection the server may be closing by now goes out on a
  // fresh one (see keep_alive_margin).
  bool fresh_for_write = false;
  if (!t.replayable && h.server_keep_alive && h.idle_since != std::chrono::steady_clock::time_point{}) {
    fresh_for_write = std::chrono::steady_clock::now() - h.idle_since > *h.server_keep_alive - opts_.keep_alive_margin;
  }
  CURL* e = h.easy;
  curl_easy_reset(e);
  char errbuf[CURL_ERROR_SIZE] = {0};
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(e, CURLOPT_URL, req.url.c_str());
  // Escaped dot segments from path parameters must reach the server as sent.
  curl_easy_setopt(e, CURLOPT_PATH_AS_IS, 1L);
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_TCP_KEEPALIVE, 1L);
  curl_easy_setopt(e, CURLOPT_TCP_KEEPIDLE, static_cast<long>(opts_.keepalive_interval.count()));
  curl_easy_setopt(e, CURLOPT_TCP_KEEPINTVL, static_cast<long>(opts_.keepalive_interval.count()));
  curl_easy_setopt(e, CURLOPT_MAXAGE_CONN,
                   static_cast<long>(std::chrono::duration_cast<std::chrono::seconds>(opts_.idle_timeout).count()));
  // libcurl's own limit covers resolving, connecting and the TLS handshake
  // together; the loop below holds each phase to its own limit.
  curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS,
                   static_cast<long>((opts_.connect_timeout + opts_.tls_handshake_timeout).count()));
  curl_easy_setopt(e, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
  if (share_) curl_easy_setopt(e, CURLOPT_SHARE, share_);
  const auto& o = opts_;
  // HTTP/1.1 in every build, whatever libcurl could negotiate: the replay
  // and keep-alive rules here are those of one request per connection.
  curl_easy_setopt(e, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));

  // The proxy is chosen here, not by libcurl, whose reading of the same
  // variables differs from Go's (an empty CURLOPT_PROXY keeps it from
  // reading them at all).
  curl_easy_setopt(e, CURLOPT_PROXY, proxy.c_str());
  // The proxy's reply to CONNECT is not the server's reply.
  curl_easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);

  // Only the roots found (cert_roots.h) or given: none compiled into libcurl.
  curl_easy_setopt(e, CURLOPT_CAINFO, nullptr);
  curl_easy_setopt(e, CURLOPT_CAPATH, nullptr);
  curl_easy_setopt(e, CURLOPT_PROXY_CAINFO, nullptr);
  curl_easy_setopt(e, CURLOPT_PROXY_CAPATH, nullptr);
  curl_blob ca_blob{}, cert_blob{}, key_blob{};
  if (roots) {
    ca_blob = {const_cast<char*>(roots->pem.data()), roots->pem.size(), CURL_BLOB_NOCOPY};
    curl_easy_setopt(e, CURLOPT_CAINFO_BLOB, &ca_blob);
    curl_easy_setopt(e, CURLOPT_PROXY_CAINFO_BLOB, &ca_blob);
  }
  if (o.client_cert_pem && o.client_key_pem) {
    cert_blob = {const_cast<char*>(o.client_cert_pem->data()), o.client_cert_pem->size(), CURL_BLOB_NOCOPY};
    key_blob = {const_cast<char*>(o.client_key_pem->data()), o.client_key_pem->size(), CURL_BLOB_NOCOPY};
    curl_easy_setopt(e, CURLOPT_SSLCERT_BLOB, &cert_blob);
    curl_easy_setopt(e, CURLOPT_SSLCERTTYPE, "PEM");
    curl_easy_setopt(e, CURLOPT_SSLKEY_BLOB, &key_blob);
    curl_easy_setopt(e, CURLOPT_SSLKEYTYPE, "PEM");
  }

  // libcurl silently sends a request again on a fresh connection when a
  // reused one dies before the reply. That is harmless for reads but would
  // repeat a create or a delete the platform may already have carried out,
  // so OnPrereq refuses the second sending of anything but a replayable
  // read (as Go's transport replays only GET, HEAD, OPTIONS and TRACE).
  // Writes still go out on warm connections.
  curl_easy_setopt(e, CURLOPT_PREREQFUNCTION, &OnPrereq);
  curl_easy_setopt(e, CURLOPT_PREREQDATA, &t);
  curl_easy_setopt(e, CURLOPT_SOCKOPTFUNCTION, &OnSocket);
  curl_easy_setopt(e, CURLOPT_SOCKOPTDATA, &t);
  if (fresh_for_write) curl_easy_setopt(e, CURLOPT_FRESH_CONNECT, 1L);

  if (req.method == "GET" && !req.body) {
    curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
  } else if (req.method == "HEAD") {
    curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
  } else {
    if (req.body || req.method == "POST" || req.method == "PUT" || req.method == "PATCH") {
      // A bodiless POST still says Content-Length: 0, as Go does.
      const std::string empty;
      const std::string& body = req.body ? *req.body : empty;
      curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
      curl_easy_setopt(e, CURLOPT_COPYPOSTFIELDS, body.c_str());
    }
    curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, req.method.c_str());
  }

  curl_slist* headers = nullptr;
  for (const auto& [name, value] : req.header.fields()) {
    // "Name;" is libcurl's way to send a header with an empty value.
    std::string line = value.empty() ? name + ";" : name + ": " + value;
    headers = curl_slist_append(headers, line.c_str());
  }
  // Only what the request carries: no default Accept, no form Content-Type,
  // no Expect: 100-continue round trip.
  if (!req.header.Has("Accept")) headers = curl_slist_append(headers, "Accept:");
  if (!req.header.Has("Content-Type")) headers = curl_slist_append(headers, "Content-Type:");
  if (!req.header.Has("Expect")) headers = curl_slist_append(headers, "Expect:");
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers);
  if (!req.header.Has("Accept-Encoding")) curl_easy_setopt(e, CURLOPT_ACCEPT_ENCODING, "gzip");

  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &OnBody);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &OnHeader);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, &OnProgress);
  curl_easy_setopt(e, CURLOPT_XFERINFODATA, &t);

  CURLcode result = CURLE_OK;
  bool cancelled = false;
  std::string timed_out;
  const auto started = std::chrono::steady_clock::now();
  bool tcp_up = false;
  std::chrono::steady_clock::time_point tcp_up_at;
  curl_multi_add_handle(h.multi, e);
  while (true) {
    int running = 0;
    CURLMcode mc = curl_multi_perform(h.multi, &running);
    if (mc != CURLM_OK) {
      result = CURLE_FAILED_INIT;
      break;
    }
    if (running == 0) {
      int left = 0;
      while (CURLMsg* msg = curl_multi_info_read(h.multi, &left)) {
        if (msg->msg == CURLMSG_DONE) result = msg->data.result;
      }
      break;
    }
    if (t.cancelled()) {
      cancelled = true;
      break;
    }
    if (t.prereq_calls == 0) {  // still setting up the connection
      const auto now = std::chrono::steady_clock::now();
      if (!tcp_up && TCPConnected(t)) {
        tcp_up = true;
        tcp_up_at = now;
      }
      if (!tcp_up && now - started > opts_.connect_timeout) {
        timed_out = "dial tcp: i/o timeout";
        break;
      }
      if (tls && tcp_up && now - tcp_up_at > opts_.tls_handshake_timeout) {
        timed_out = "net/http: TLS handshake timeout";
        break;
      }
    }
    // Short waits keep cancellation prompt without a wake-up registration
    // on the (possibly long-lived) context.
    curl_multi_poll(h.multi, nullptr, 0, 20, nullptr);
  }
  curl_multi_remove_handle(h.multi, e);
  long code = 0;
  curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &code);
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, nullptr);
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, nullptr);
  curl_slist_free_all(headers);
  std::string why = errbuf[0] ? std::string(errbuf) : curl_easy_strerror(result);
  h.server_keep_alive = KeepAliveTimeout(resp.header.Get("Keep-Alive"));
  if (!timed_out.empty()) {
    // The handle's half-made connection must not be reused.
    Destroy(h);
  } else {
    Release(h);
  }

  const bool nothing_sent = t.prereq_calls == 0;
  auto failed = [&](const std::string& text) {
    base::Error e = URLError(req, text);
    e.unreachable = nothing_sent;
    return e;
  };
  if (!timed_out.empty()) return {failed(timed_out), nothing_sent};
  if (cancelled || (result == CURLE_ABORTED_BY_CALLBACK && t.cancelled())) {
    return {URLError(req, "context canceled"), nothing_sent};
  }
  if (t.replay_refused) {
    return {URLError(req,
                     "connection lost before the reply; the request may have reached the server, so it is not sent "
                     "again"),
            false};
  }
  if (result != CURLE_OK && t.headers_done) {
    // The status and headers came; the body did not come whole.
    resp.status_code = static_cast<int>(code);
    resp.body_error =
        t.body_too_big
            ? URLError(req, "response body larger than " + std::to_string(opts_.max_body_bytes >> 20) + " MiB")
            : URLError(req, why);
    return {std::move(resp), false};
  }
  if (result != CURLE_OK) return {failed(why), nothing_sent};
  resp.status_code = static_cast<int>(code);
  return {std::move(resp), false};
}

}  // namespace kestrelon::apiclient::v20231101
