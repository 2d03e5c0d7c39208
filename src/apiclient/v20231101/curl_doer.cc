#include "apiclient/v20231101/curl_doer.h"

#include <curl/curl.h>

#include <array>
#include <cstdlib>
#include <mutex>
#include <vector>

namespace kestrelon::apiclient::v20231101 {
namespace {

void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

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
  GlobalInit();
  impl_->opts = std::move(options);
  if (const char* f = std::getenv("SSL_CERT_FILE"); f && *f) impl_->env_ca_file = f;
  if (const char* d = std::getenv("SSL_CERT_DIR"); d && *d) impl_->env_ca_dir = d;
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
