#include "apiclient/v20231101/curl_doer.h"

// The calls go through pointers (below), so the type-checking macros of
// curl.h must not wrap them.
#define CURL_DISABLE_TYPECHECK
#include <curl/curl.h>
#include <dlfcn.h>

#include <array>
#include <cstdlib>
#include <mutex>
#include <vector>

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

// The rest of this file reads as plain libcurl code.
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

std::string Quote(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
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
  return base::Error{op + " " + Quote(Redacted(req.url)) + ": " + why};
}

struct Transfer {
  const base::Context* ctx;
  const base::Context* req_ctx;
  Response* resp;
  bool cancelled() const { return ctx->Cancelled() || req_ctx->Cancelled(); }
};

size_t OnBody(char* data, size_t size, size_t n, void* user) {
  static_cast<Transfer*>(user)->resp->body.append(data, size * n);
  return size * n;
}

size_t OnHeader(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::string_view line(data, size * n);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.substr(0, 5) == "HTTP/") {
    t->resp->header = Headers();  // a new response (after 1xx): start over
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

struct Handle {
  CURL* easy = nullptr;
  CURLM* multi = nullptr;
};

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

  Handle Acquire() {
    {
      std::lock_guard<std::mutex> lock(mu);
      if (!idle.empty()) {
        Handle h = idle.back();
        idle.pop_back();
        return h;
      }
    }
    return Handle{curl_easy_init(), curl_multi_init()};
  }
  void Release(Handle h) {
    {
      std::lock_guard<std::mutex> lock(mu);
      if (static_cast<int>(idle.size()) < opts.max_idle_handles) {
        idle.push_back(h);
        return;
      }
    }
    Destroy(h);
  }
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

base::Result<Response> CurlDoer::Do(const base::Context& ctx, const Request& req) {
  if (!ValidToken(req.method)) return base::Error{"net/http: invalid method " + Quote(req.method)};
  for (const auto& [name, value] : req.header.fields()) {
    if (!ValidToken(name)) return base::Error{"net/http: invalid header field name " + Quote(name)};
    if (!ValidHeaderValue(value)) return base::Error{"net/http: invalid header field value for " + Quote(name)};
  }
  if (ctx.Cancelled() || req.context.Cancelled()) return URLError(req, "context canceled");
  if (!Curl().error.empty()) return URLError(req, Curl().error);

  Response resp;
  Transfer t{&ctx, &req.context, &resp};
  Handle h = impl_->Acquire();
  if (!h.easy || !h.multi) {
    Impl::Destroy(h);
    return URLError(req, "cannot create a transfer handle");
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
  curl_easy_setopt(e, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
  if (impl_->share) curl_easy_setopt(e, CURLOPT_SHARE, impl_->share);
  const auto& o = impl_->opts;
  curl_blob ca_blob{}, cert_blob{}, key_blob{};
  if (o.ca_pem) {
    ca_blob = {const_cast<char*>(o.ca_pem->data()), o.ca_pem->size(), CURL_BLOB_NOCOPY};
    curl_easy_setopt(e, CURLOPT_CAINFO_BLOB, &ca_blob);
  } else {
    if (!impl_->env_ca_file.empty()) curl_easy_setopt(e, CURLOPT_CAINFO, impl_->env_ca_file.c_str());
    if (!impl_->env_ca_dir.empty()) curl_easy_setopt(e, CURLOPT_CAPATH, impl_->env_ca_dir.c_str());
  }
  if (o.client_cert_pem && o.client_key_pem) {
    cert_blob = {const_cast<char*>(o.client_cert_pem->data()), o.client_cert_pem->size(), CURL_BLOB_NOCOPY};
    key_blob = {const_cast<char*>(o.client_key_pem->data()), o.client_key_pem->size(), CURL_BLOB_NOCOPY};
    curl_easy_setopt(e, CURLOPT_SSLCERT_BLOB, &cert_blob);
    curl_easy_setopt(e, CURLOPT_SSLCERTTYPE, "PEM");
    curl_easy_setopt(e, CURLOPT_SSLKEY_BLOB, &key_blob);
    curl_easy_setopt(e, CURLOPT_SSLKEYTYPE, "PEM");
  }

  // libcurl silently sends a request again when a reused connection dies
  // before the reply. That is harmless for reads but would repeat a create
  // or a delete the platform may already have carried out, so anything but
  // a replayable read goes out on a connection of its own (as Go's
  // transport replays only GET, HEAD, OPTIONS and TRACE).
  if (!(req.method == "GET" || req.method == "HEAD" || req.method == "OPTIONS" || req.method == "TRACE") || req.body) {
    curl_easy_setopt(e, CURLOPT_FRESH_CONNECT, 1L);
  }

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
  impl_->Release(h);

  if (cancelled || result == CURLE_ABORTED_BY_CALLBACK) return URLError(req, "context canceled");
  if (result != CURLE_OK) return URLError(req, errbuf[0] ? std::string(errbuf) : curl_easy_strerror(result));
  resp.status_code = static_cast<int>(code);
  return resp;
}

std::shared_ptr<HttpRequestDoer> NewDefaultDoer() { return std::make_shared<CurlDoer>(); }

}  // namespace kestrelon::apiclient::v20231101
