#include "apiclient/v20231101/curl_doer.h"

// The calls go through pointers (below), so the type-checking macros of
// curl.h must not wrap them.
#define CURL_DISABLE_TYPECHECK
#include <curl/curl.h>
#include <dlfcn.h>
#include <strings.h>
#include <sys/socket.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "base/text.h"

namespace kestrelon::apiclient::v20231101 {
namespace {

// libcurl and the two dozen libraries it pulls in cost several milliseconds
// to load, and Terraform starts the plugin several times per command, most
// of them never sending a request. So libcurl is loaded when the first
// transport is made, not when the process starts.
struct CurlApi {
  std::string error;  // empty when loaded
  CURLcode (*global_init)(long) = nullptr;
  CURL* (*easy_init)() = nullptr;
  void (*easy_cleanup)(CURL*) = nullptr;
  void (*easy_reset)(CURL*) = nullptr;
  CURLcode (*easy_setopt)(CURL*, CURLoption, ...) = nullptr;
  CURLcode (*easy_getinfo)(CURL*, CURLINFO, ...) = nullptr;
  const char* (*easy_strerror)(CURLcode) = nullptr;
  CURLcode (*easy_perform)(CURL*) = nullptr;
  CURLM* (*multi_init)() = nullptr;
  CURLMcode (*multi_cleanup)(CURLM*) = nullptr;
  CURLMcode (*multi_add_handle)(CURLM*, CURL*) = nullptr;
  CURLMcode (*multi_remove_handle)(CURLM*, CURL*) = nullptr;
  CURLMcode (*multi_perform)(CURLM*, int*) = nullptr;
  CURLMcode (*multi_poll)(CURLM*, curl_waitfd*, unsigned int, int, int*) = nullptr;
  CURLMsg* (*multi_info_read)(CURLM*, int*) = nullptr;
  CURLSH* (*share_init)() = nullptr;
  CURLSHcode (*share_setopt)(CURLSH*, CURLSHoption, ...) = nullptr;
  CURLSHcode (*share_cleanup)(CURLSH*) = nullptr;
  curl_slist* (*slist_append)(curl_slist*, const char*) = nullptr;
  void (*slist_free_all)(curl_slist*) = nullptr;
};

template <class F>
bool Bind(void* lib, const char* name, F& fn, std::string& error) {
  fn = reinterpret_cast<F>(dlsym(lib, name));
  if (!fn && error.empty()) error = std::string("libcurl lacks ") + name;
  return fn != nullptr;
}

CurlApi LoadCurl() {
  CurlApi api;
  void* lib = dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
  if (!lib) {
    const char* why = dlerror();
    api.error = std::string("cannot load libcurl: ") + (why ? why : "unknown error");
    return api;
  }
  std::string& e = api.error;
  Bind(lib, "curl_global_init", api.global_init, e);
  Bind(lib, "curl_easy_init", api.easy_init, e);
  Bind(lib, "curl_easy_cleanup", api.easy_cleanup, e);
  Bind(lib, "curl_easy_reset", api.easy_reset, e);
  Bind(lib, "curl_easy_setopt", api.easy_setopt, e);
  Bind(lib, "curl_easy_getinfo", api.easy_getinfo, e);
  Bind(lib, "curl_easy_strerror", api.easy_strerror, e);
  Bind(lib, "curl_easy_perform", api.easy_perform, e);
  Bind(lib, "curl_multi_init", api.multi_init, e);
  Bind(lib, "curl_multi_cleanup", api.multi_cleanup, e);
  Bind(lib, "curl_multi_add_handle", api.multi_add_handle, e);
  Bind(lib, "curl_multi_remove_handle", api.multi_remove_handle, e);
  Bind(lib, "curl_multi_perform", api.multi_perform, e);
  Bind(lib, "curl_multi_poll", api.multi_poll, e);
  Bind(lib, "curl_multi_info_read", api.multi_info_read, e);
  Bind(lib, "curl_share_init", api.share_init, e);
  Bind(lib, "curl_share_setopt", api.share_setopt, e);
  Bind(lib, "curl_share_cleanup", api.share_cleanup, e);
  Bind(lib, "curl_slist_append", api.slist_append, e);
  Bind(lib, "curl_slist_free_all", api.slist_free_all, e);
  if (api.error.empty()) api.global_init(CURL_GLOBAL_DEFAULT);
  return api;  // the library stays loaded for the life of the process
}

const CurlApi& Curl() {
  static const CurlApi api = LoadCurl();
  return api;
}

}  // namespace
}  // namespace kestrelon::apiclient::v20231101

// The rest of this file reads as plain libcurl code. (curl.h defines three
// of these names as macros of its own.)
#undef curl_easy_setopt
#undef curl_easy_getinfo
#undef curl_share_setopt
#define curl_easy_init kestrelon::apiclient::v20231101::Curl().easy_init
#define curl_easy_cleanup kestrelon::apiclient::v20231101::Curl().easy_cleanup
#define curl_easy_reset kestrelon::apiclient::v20231101::Curl().easy_reset
#define curl_easy_setopt kestrelon::apiclient::v20231101::Curl().easy_setopt
#define curl_easy_getinfo kestrelon::apiclient::v20231101::Curl().easy_getinfo
#define curl_easy_strerror kestrelon::apiclient::v20231101::Curl().easy_strerror
#define curl_easy_perform kestrelon::apiclient::v20231101::Curl().easy_perform
#define curl_multi_init kestrelon::apiclient::v20231101::Curl().multi_init
#define curl_multi_cleanup kestrelon::apiclient::v20231101::Curl().multi_cleanup
#define curl_multi_add_handle kestrelon::apiclient::v20231101::Curl().multi_add_handle
#define curl_multi_remove_handle kestrelon::apiclient::v20231101::Curl().multi_remove_handle
#define curl_multi_perform kestrelon::apiclient::v20231101::Curl().multi_perform
#define curl_multi_poll kestrelon::apiclient::v20231101::Curl().multi_poll
#define curl_multi_info_read kestrelon::apiclient::v20231101::Curl().multi_info_read
#define curl_share_init kestrelon::apiclient::v20231101::Curl().share_init
#define curl_share_setopt kestrelon::apiclient::v20231101::Curl().share_setopt
#define curl_share_cleanup kestrelon::apiclient::v20231101::Curl().share_cleanup
#define curl_slist_append kestrelon::apiclient::v20231101::Curl().slist_append
#define curl_slist_free_all kestrelon::apiclient::v20231101::Curl().slist_free_all

namespace kestrelon::apiclient::v20231101 {
namespace {

bool IsTokenChar(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}
bool ValidToken(std::string_view s) {
  if (s.empty()) return false;
  for (unsigned char c : s) {
    if (!IsTokenChar(c)) return false;
  }
  return true;
}
// Go refuses control characters other than tab in header values; without
// this check a CR LF in a value would let it add header lines of its own.
bool ValidHeaderValue(std::string_view s) {
  for (unsigned char c : s) {
    if ((c < 0x20 && c != '\t') || c == 0x7F) return false;
  }
  return true;
}

// The URL for error texts with any password replaced, as Go's url.Error does.
std::string Redacted(const std::string& u) {
  std::size_t start = u.find("://");
  if (start == std::string::npos) return u;
  start += 3;
  std::size_t end = u.find_first_of("/?#", start);
  std::size_t at = u.rfind('@', end == std::string::npos ? u.size() : end);
  if (at == std::string::npos || at < start) return u;
  std::size_t colon = u.find(':', start);
  if (colon == std::string::npos || colon > at) return u;
  return u.substr(0, colon + 1) + "xxxxx" + u.substr(at);
}

base::Error URLError(const Request& req, const std::string& why) {
  std::string op = req.method.empty() ? "Get" : req.method.substr(0, 1);
  for (std::size_t i = 1; i < req.method.size(); ++i) {
    char c = req.method[i];
    op += (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
  }
  return base::Error{op + " " + base::QuoteBackslashed(Redacted(req.url)) + ": " + why};
}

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

// The outcome of one transfer, with what the retry policy needs to know.
struct Attempt {
  base::Result<Response> result;
  bool nothing_sent = false;  // failed before any byte of the request went out
};

struct Handle {
  CURL* easy = nullptr;
  CURLM* multi = nullptr;
  std::chrono::steady_clock::time_point idle_since{};
  // How long the server said it keeps the handle's connection open when
  // idle, from the last reply's Keep-Alive header.
  std::optional<std::chrono::seconds> server_keep_alive;
};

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

struct CurlDoer::Impl {
  CurlDoerOptions opts;
  std::string env_ca_file, env_ca_dir;
  CURLSH* share = nullptr;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> share_locks;
  std::mutex mu;
  std::vector<Handle> idle;

  static void Lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<Impl*>(user)->share_locks[data].lock();
  }
  static void Unlock(CURL*, curl_lock_data data, void* user) { static_cast<Impl*>(user)->share_locks[data].unlock(); }

  // The most recently used idle handle; handles idle for longer than
  // idle_timeout are closed (with their connections) on the way.
  Handle Acquire() {
    std::vector<Handle> stale;
    Handle found;
    {
      std::lock_guard<std::mutex> lock(mu);
      const auto cutoff = std::chrono::steady_clock::now() - opts.idle_timeout;
      // idle is ordered by release time, oldest first.
      auto fresh = idle.begin();
      while (fresh != idle.end() && fresh->idle_since < cutoff) ++fresh;
      stale.assign(idle.begin(), fresh);
      idle.erase(idle.begin(), fresh);
      if (!idle.empty()) {
        found = idle.back();
        idle.pop_back();
      }
    }
    for (auto& h : stale) Destroy(h);
    if (found.easy) return found;
    return Handle{curl_easy_init(), curl_multi_init()};
  }
  void Release(Handle h) {
    h.idle_since = std::chrono::steady_clock::now();
    {
      std::lock_guard<std::mutex> lock(mu);
      if (static_cast<int>(idle.size()) < opts.max_idle_handles) {
        idle.push_back(h);
        return;
      }
    }
    Destroy(h);
  }
  Attempt Once(const base::Context& ctx, const Request& req);
  static void Destroy(Handle h) {
    if (h.easy) curl_easy_cleanup(h.easy);
    if (h.multi) curl_multi_cleanup(h.multi);
  }
};

CurlDoer::CurlDoer(CurlDoerOptions options) : impl_(std::make_unique<Impl>()) {
  impl_->opts = std::move(options);
  if (const char* f = std::getenv("SSL_CERT_FILE"); f && *f) impl_->env_ca_file = f;
  if (const char* d = std::getenv("SSL_CERT_DIR"); d && *d) impl_->env_ca_dir = d;
  if (!Curl().error.empty()) return;  // every request reports it
  impl_->share = curl_share_init();
  if (impl_->share) {
    curl_share_setopt(impl_->share, CURLSHOPT_LOCKFUNC, &Impl::Lock);
    curl_share_setopt(impl_->share, CURLSHOPT_UNLOCKFUNC, &Impl::Unlock);
    curl_share_setopt(impl_->share, CURLSHOPT_USERDATA, impl_.get());
    curl_share_setopt(impl_->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(impl_->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  }
}

CurlDoer::~CurlDoer() {
  for (auto& h : impl_->idle) Impl::Destroy(h);
  if (impl_->share) curl_share_cleanup(impl_->share);
}

Attempt CurlDoer::Impl::Once(const base::Context& ctx, const Request& req) {
  Response resp;
  Transfer t{&ctx, &req.context, &resp};
  t.max_body = opts.max_body_bytes;
  t.replayable = IsReplayable(req);
  Handle h = Acquire();
  if (!h.easy || !h.multi) {
    Destroy(h);
    return {URLError(req, "cannot create a transfer handle"), true};
  }
  // A write on a connection the server may be closing by now goes out on a
  // fresh one (see keep_alive_margin).
  bool fresh_for_write = false;
  if (!t.replayable && h.server_keep_alive && h.idle_since != std::chrono::steady_clock::time_point{}) {
    fresh_for_write = std::chrono::steady_clock::now() - h.idle_since > *h.server_keep_alive - opts.keep_alive_margin;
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
  curl_easy_setopt(e, CURLOPT_TCP_KEEPIDLE, static_cast<long>(opts.keepalive_interval.count()));
  curl_easy_setopt(e, CURLOPT_TCP_KEEPINTVL, static_cast<long>(opts.keepalive_interval.count()));
  curl_easy_setopt(e, CURLOPT_MAXAGE_CONN,
                   static_cast<long>(std::chrono::duration_cast<std::chrono::seconds>(opts.idle_timeout).count()));
  // libcurl's own limit covers resolving, connecting and the TLS handshake
  // together; the loop below holds each phase to its own limit.
  curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS,
                   static_cast<long>((opts.connect_timeout + opts.tls_handshake_timeout).count()));
  curl_easy_setopt(e, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
  if (share) curl_easy_setopt(e, CURLOPT_SHARE, share);
  const auto& o = opts;
  curl_blob ca_blob{}, cert_blob{}, key_blob{};
  if (o.ca_pem) {
    ca_blob = {const_cast<char*>(o.ca_pem->data()), o.ca_pem->size(), CURL_BLOB_NOCOPY};
    curl_easy_setopt(e, CURLOPT_CAINFO_BLOB, &ca_blob);
  } else {
    if (!env_ca_file.empty()) curl_easy_setopt(e, CURLOPT_CAINFO, env_ca_file.c_str());
    if (!env_ca_dir.empty()) curl_easy_setopt(e, CURLOPT_CAPATH, env_ca_dir.c_str());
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
  const bool tls = req.url.compare(0, 8, "https://") == 0;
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
      if (!tcp_up && now - started > opts.connect_timeout) {
        timed_out = "dial tcp: i/o timeout";
        break;
      }
      if (tls && tcp_up && now - tcp_up_at > opts.tls_handshake_timeout) {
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
            ? URLError(req, "response body larger than " + std::to_string(opts.max_body_bytes >> 20) + " MiB")
            : URLError(req, why);
    return {std::move(resp), false};
  }
  if (result != CURLE_OK) return {failed(why), nothing_sent};
  resp.status_code = static_cast<int>(code);
  return {std::move(resp), false};
}

namespace {

bool RetryableStatus(const Request& req, int status) {
  if (req.method == "POST") return status == 429 || status == 503;
  return status == 429 || status == 502 || status == 503 || status == 504;
}

// Retry-After as delay-seconds or an HTTP date; nullopt when absent or unreadable.
std::optional<std::chrono::milliseconds> RetryAfter(const Headers& header) {
  const std::string v = header.Get("Retry-After");
  if (v.empty()) return std::nullopt;
  if (v.find_first_not_of("0123456789") == std::string::npos) {
    if (v.size() > 9) return std::chrono::hours(24);  // absurd: the cap applies
    return std::chrono::seconds(std::stol(v));
  }
  std::tm tm{};
  for (const char* format : {"%a, %d %b %Y %H:%M:%S GMT", "%A, %d-%b-%y %H:%M:%S GMT", "%a %b %e %H:%M:%S %Y"}) {
    tm = {};
    const char* end = strptime(v.c_str(), format, &tm);
    if (end && *end == '\0') {
      const auto at = std::chrono::system_clock::from_time_t(timegm(&tm));
      const auto wait = at - std::chrono::system_clock::now();
      if (wait <= wait.zero()) return std::chrono::milliseconds(0);
      return std::chrono::duration_cast<std::chrono::milliseconds>(wait);
    }
  }
  return std::nullopt;
}

// Sleeps for `d` unless either context is cancelled first; true when cancelled.
bool Sleep(const base::Context& ctx, const base::Context& req_ctx, std::chrono::milliseconds d) {
  const auto until = std::chrono::steady_clock::now() + d;
  while (true) {
    if (ctx.Cancelled() || req_ctx.Cancelled()) return true;
    const auto left = until - std::chrono::steady_clock::now();
    if (left <= left.zero()) return false;
    ctx.WaitFor(std::min<std::chrono::steady_clock::duration>(left, std::chrono::milliseconds(20)));
  }
}

}  // namespace

base::Result<Response> CurlDoer::Do(const base::Context& ctx, const Request& req) {
  if (!ValidToken(req.method)) return base::Error{"net/http: invalid method " + base::QuoteBackslashed(req.method)};
  for (const auto& [name, value] : req.header.fields()) {
    if (!ValidToken(name)) return base::Error{"net/http: invalid header field name " + base::QuoteBackslashed(name)};
    if (!ValidHeaderValue(value))
      return base::Error{"net/http: invalid header field value for " + base::QuoteBackslashed(name)};
  }
  if (ctx.Cancelled() || req.context.Cancelled()) return URLError(req, "context canceled");
  if (!Curl().error.empty()) return URLError(req, Curl().error);

  const auto& o = impl_->opts;
  thread_local std::minstd_rand jitter(std::random_device{}());
  for (int retry = 0;; ++retry) {
    Attempt attempt = impl_->Once(ctx, req);
    if (retry >= o.max_retries) return std::move(attempt.result);
    std::string why;
    std::optional<std::chrono::milliseconds> after;
    if (attempt.result.ok()) {
      const Response& resp = attempt.result.value();
      if (resp.body_error || !RetryableStatus(req, resp.status_code)) return std::move(attempt.result);
      why = "status " + std::to_string(resp.status_code);
      after = RetryAfter(resp.header);
    } else {
      if (!attempt.nothing_sent || ctx.Cancelled() || req.context.Cancelled()) return std::move(attempt.result);
      why = attempt.result.error().message;
    }
    std::chrono::milliseconds wait;
    if (after) {
      wait = std::min(*after, o.retry_after_max);
    } else {
      // Capped exponential backoff with jitter: a wait between half and all of
      // base * 2^retry.
      auto full = o.retry_base_delay * (std::int64_t{1} << std::min(retry, 20));
      if (full > o.retry_max_delay) full = o.retry_max_delay;
      std::uniform_int_distribution<std::int64_t> pick(full.count() / 2, full.count());
      wait = std::chrono::milliseconds(pick(jitter));
    }
    if (o.on_retry) {
      o.on_retry(ctx, req.method + " " + base::QuoteBackslashed(Redacted(req.url)) + ": " + why + "; retry " +
                          std::to_string(retry + 1) + " of " + std::to_string(o.max_retries) + " in " +
                          std::to_string(wait.count()) + "ms");
    }
    if (Sleep(ctx, req.context, wait)) return URLError(req, "context canceled");
  }
}

std::shared_ptr<HttpRequestDoer> NewDefaultDoer() { return std::make_shared<CurlDoer>(); }

}  // namespace kestrelon::apiclient::v20231101
