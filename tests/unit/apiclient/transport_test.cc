// The libcurl transport against servers that misbehave on the wire: replies
// cut off after the headers, bodies past the size limit (gzip included),
// writes on kept-alive connections, retries and the TLS handshake limit;
// the proxy and the roots the environment names.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <zlib.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "apiclient/v20231101/client.h"
#include "apiclient/v20231101/curl_doer.h"
#include "loopback_server.h"

namespace kestrelon::apiclient::v20231101 {
namespace {

using test_support::LoopbackListener;

// A raw HTTP/1.1 server on 127.0.0.1: each request (headers and a
// Content-Length body) is answered with the bytes `respond` gives; an
// answer that asks to close ends the connection after it is written.
class RawServer {
 public:
  struct Answer {
    std::string bytes;
    bool close = false;
  };
  using Respond = std::function<Answer(const std::string& request_line)>;

  explicit RawServer(Respond respond) : respond_(std::move(respond)), listener_([this](int c) { Serve(c); }) {}
  std::string url(const std::string& scheme = "http") const { return listener_.url(scheme); }
  int accepted() const { return listener_.accepted(); }
  int requests() const { return requests_; }

 private:
  void Serve(int c) {
    std::string got;
    for (;;) {
      const size_t end = LoopbackListener::ReadRequest(c, got);
      if (end == std::string::npos) return;
      std::string head = got.substr(0, end);
      size_t length = 0;
      if (auto at = head.find("Content-Length: "); at != std::string::npos) {
        length = std::stoul(head.substr(at + 16));
      }
      got.erase(0, end + 4 + length);
      ++requests_;
      Answer a = respond_(head.substr(0, head.find("\r\n")));
      LoopbackListener::Send(c, a.bytes);
      if (a.close) {
        ::shutdown(c, SHUT_RDWR);
        return;
      }
    }
  }

  Respond respond_;
  std::atomic<int> requests_{0};
  LoopbackListener listener_;  // last: its threads stop before the members above go
};

std::string Reply(int status, const std::string& body, const std::string& extra = "") {
  return "HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" +
         extra + "\r\n" + body;
}

Request Req(const std::string& method, const std::string& url, std::optional<std::string> body = std::nullopt) {
  Request r;
  r.method = method;
  r.url = url;
  r.body = std::move(body);
  return r;
}

TEST(Transport, WritesReuseTheWarmConnection) {
  RawServer server([](const std::string&) { return RawServer::Answer{Reply(204, "")}; });
  CurlDoer doer;
  const auto ctx = base::Context::Background();
  for (int i = 0; i < 10; ++i) {
    for (const char* method : {"DELETE", "PUT", "POST", "GET"}) {
      std::optional<std::string> body;
      if (std::string(method) != "GET" && std::string(method) != "DELETE") body = R"({"slug":"c"})";
      auto resp = doer.Do(ctx, Req(method, server.url() + "/collections/c", body));
      ASSERT_TRUE(resp.ok()) << method << ": " << resp.error().message;
      EXPECT_EQ(resp->status_code, 204);
    }
  }
  EXPECT_EQ(server.requests(), 40);
  EXPECT_EQ(server.accepted(), 1);  // one connection for reads and writes alike
}

// Answers with `keep_alive` as its Keep-Alive header, and closes a
// connection, without reading or answering, when a request arrives after it
// has been idle for `closes_after`: a server's idle close racing the
// client's next request, made certain.
class ClosesIdleConnections {
 public:
  ClosesIdleConnections(std::string keep_alive, std::chrono::milliseconds closes_after)
      : keep_alive_(std::move(keep_alive)), closes_after_(closes_after), listener_([this](int c) { Serve(c); }) {}
  std::string url() const { return listener_.url(); }
  int accepted() const { return listener_.accepted(); }
  int answered() const { return answered_; }

 private:
  void Serve(int c) {
    std::string got;
    char buf[4096];
    auto idle_since = std::chrono::steady_clock::now();
    for (;;) {
      while (got.find("\r\n\r\n") == std::string::npos) {
        ssize_t n = ::recv(c, buf, sizeof buf, 0);
        if (n <= 0) return;
        if (got.empty() && std::chrono::steady_clock::now() - idle_since >= closes_after_) {
          return listener_.Close(c);  // unread data: the client sees a reset
        }
        got.append(buf, static_cast<size_t>(n));
      }
      const size_t end = LoopbackListener::ReadRequest(c, got);
      if (end == std::string::npos) return;
      size_t length = 0;
      if (auto at = got.find("Content-Length: "); at != std::string::npos && at < end) {
        length = std::stoul(got.substr(at + 16));
      }
      got.erase(0, end + 4 + length);
      ++answered_;
      LoopbackListener::Send(c, Reply(201, "{}", keep_alive_.empty() ? "" : "Keep-Alive: " + keep_alive_ + "\r\n"));
      idle_since = std::chrono::steady_clock::now();
    }
  }

  std::string keep_alive_;
  std::chrono::milliseconds closes_after_;
  std::atomic<int> answered_{0};
  LoopbackListener listener_;  // last: its threads stop before the members above go
};

TEST(Transport, WritesLeaveConnectionsTheServerMayBeClosing) {
  using std::chrono::milliseconds;
  struct Case {
    const char* what;
    std::string keep_alive;  // the server's announcement
    milliseconds pause;      // idle time before the second POST
    bool second_ok;
    int connections;  // libcurl opens the second one for its resend, which is refused before sending
  };
  // The server says 1 s and closes after 400 ms idle; with a 700 ms margin
  // a write reuses a connection idle for up to 300 ms.
  const std::vector<Case> cases = {
      {"briefly idle: the warm connection", "timeout=1, max=100", milliseconds(50), true, 1},
      {"idle past the announcement less the margin: a fresh connection", "timeout=1, max=100", milliseconds(500), true,
       2},
      {"unannounced: reused, lost, and not sent again", "", milliseconds(500), false, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ClosesIdleConnections server(c.keep_alive, milliseconds(400));
    CurlDoerOptions options;
    options.keep_alive_margin = milliseconds(700);
    CurlDoer doer(options);
    const auto ctx = base::Context::Background();
    ASSERT_TRUE(doer.Do(ctx, Req("POST", server.url() + "/collections", std::string("{}"))).ok());
    std::this_thread::sleep_for(c.pause);
    auto second = doer.Do(ctx, Req("POST", server.url() + "/collections", std::string("{}")));
    EXPECT_EQ(second.ok(), c.second_ok) << (second.ok() ? "" : second.error().message);
    EXPECT_EQ(server.answered(), c.second_ok ? 2 : 1);
    // The refused resend's connection is complete in the kernel before the
    // server's accept loop counts it; give that thread a moment.
    for (int i = 0; i < 200 && server.accepted() < c.connections; ++i) std::this_thread::sleep_for(milliseconds(10));
    EXPECT_EQ(server.accepted(), c.connections);
  }
}

TEST(Transport, ACutOffBodyComesWithItsStatusAndHeaders) {
  for (int status : {200, 201, 404, 500}) {
    SCOPED_TRACE(status);
    RawServer server([status](const std::string&) {
      return RawServer::Answer{
          "HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Length: 100\r\nX-Request-Id: rid\r\n\r\n{\"slug\":",
          true};
    });
    CurlDoer doer;
    auto resp = doer.Do(base::Context::Background(), Req("GET", server.url() + "/x"));
    ASSERT_TRUE(resp.ok()) << resp.error().message;
    EXPECT_EQ(resp->status_code, status);
    EXPECT_EQ(resp->header.Get("X-Request-Id"), "rid");
    EXPECT_EQ(resp->body, "{\"slug\":");
    ASSERT_TRUE(resp->body_error.has_value());
    EXPECT_EQ(resp->body_error->message.rfind("Get \"" + server.url() + "/x\": ", 0), 0u) << resp->body_error->message;
  }
}

std::string Gzip(const std::string& data) {
  z_stream z{};
  deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, 31, 9, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&z, data.size()), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

TEST(Transport, BodiesPastTheLimitFailGzipIncluded) {
  const std::string big(3u << 20, 'a');  // 3 MiB against a 1 MiB limit
  const std::string packed = Gzip(big);
  ASSERT_LT(packed.size(), 64u << 10);
  struct Case {
    const char* name;
    std::string answer;
  } cases[] = {
      {"plain", Reply(200, big)},
      {"gzip bomb", Reply(200, packed, "Content-Encoding: gzip\r\n")},
      {"chunked, no length", "HTTP/1.1 200 X\r\nTransfer-Encoding: chunked\r\n\r\n300000\r\n" + big + "\r\n0\r\n\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RawServer server([&](const std::string&) { return RawServer::Answer{c.answer, true}; });
    CurlDoerOptions options;
    options.max_body_bytes = 1u << 20;
    CurlDoer doer(options);
    auto resp = doer.Do(base::Context::Background(), Req("GET", server.url() + "/x"));
    ASSERT_TRUE(resp.ok()) << resp.error().message;
    ASSERT_TRUE(resp->body_error.has_value());
    EXPECT_NE(resp->body_error->message.find("response body larger than 1 MiB"), std::string::npos);
    EXPECT_LE(resp->body.size(), 1u << 20);
  }
  // Up to the limit all is well.
  RawServer server(
      [&](const std::string&) { return RawServer::Answer{Reply(200, packed, "Content-Encoding: gzip\r\n")}; });
  CurlDoer doer;
  auto resp = doer.Do(base::Context::Background(), Req("GET", server.url() + "/x"));
  ASSERT_TRUE(resp.ok());
  EXPECT_FALSE(resp->body_error.has_value());
  EXPECT_EQ(resp->body.size(), big.size());
}

TEST(Transport, RetriesOnlyWhatIsSafeAndOnlyWhenAsked) {
  struct Case {
    const char* name;
    const char* method;
    std::vector<int> statuses;  // answers in turn; the last repeats
    int max_retries;
    int want_requests;
    int want_status;
  } cases[] = {
      {"off by default", "GET", {503, 200}, 0, 1, 503},
      {"read through 503 and 504", "GET", {503, 504, 200}, 3, 3, 200},
      {"gives up after the last retry", "GET", {502}, 2, 3, 502},
      {"delete through 502", "DELETE", {502, 204}, 2, 2, 204},
      {"post through 429", "POST", {429, 201}, 2, 2, 201},
      {"post through 503", "POST", {503, 201}, 2, 2, 201},
      {"post not after 502", "POST", {502, 201}, 2, 1, 502},
      {"post not after 504", "POST", {504, 201}, 2, 1, 504},
      {"no retry of a 500", "GET", {500, 200}, 3, 1, 500},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::atomic<int> n{0};
    RawServer server([&](const std::string&) {
      const int i = n++;
      const int status = c.statuses[std::min<size_t>(static_cast<size_t>(i), c.statuses.size() - 1)];
      return RawServer::Answer{Reply(status, "{}", status == 429 ? "Retry-After: 0\r\n" : "")};
    });
    CurlDoerOptions options;
    options.max_retries = c.max_retries;
    options.retry_base_delay = std::chrono::milliseconds(1);
    std::vector<std::string> logged;
    options.on_retry = [&](const base::Context&, std::string_view m) { logged.emplace_back(m); };
    CurlDoer doer(options);
    std::optional<std::string> body;
    if (std::string(c.method) == "POST") body = "{}";
    auto resp = doer.Do(base::Context::Background(), Req(c.method, server.url() + "/x", body));
    ASSERT_TRUE(resp.ok()) << resp.error().message;
    EXPECT_EQ(resp->status_code, c.want_status);
    EXPECT_EQ(server.requests(), c.want_requests);
    ASSERT_EQ(logged.size(), static_cast<size_t>(c.want_requests - 1));
    if (!logged.empty()) {
      EXPECT_EQ(logged[0].rfind(std::string(c.method) + " \"" + server.url() + "/x\": status ", 0), 0u) << logged[0];
    }
  }
}

TEST(Transport, ARefusedConnectionIsRetriedEvenForAPost) {
  std::string url;
  {
    LoopbackListener gone([](int) {});
    url = gone.url() + "/x";
  }  // nothing listens there now
  CurlDoerOptions options;
  options.max_retries = 2;
  options.retry_base_delay = std::chrono::milliseconds(1);
  int retries = 0;
  options.on_retry = [&](const base::Context&, std::string_view) { ++retries; };
  CurlDoer doer(options);
  auto resp = doer.Do(base::Context::Background(), Req("POST", url, "{}"));
  EXPECT_FALSE(resp.ok());
  EXPECT_EQ(retries, 2);
}

TEST(Transport, ATLSHandshakeThatNeverEndsTimesOut) {
  // Accepts the connection and never says a word.
  RawServer server([](const std::string&) { return RawServer::Answer{""}; });
  CurlDoerOptions options;
  options.tls_handshake_timeout = std::chrono::milliseconds(200);
  CurlDoer doer(options);
  auto ctx = base::Context::Background().WithCancel();
  std::thread guard([ctx] {  // bounds the test should the limit not work
    if (!ctx.WaitFor(std::chrono::seconds(10))) ctx.Cancel();
  });
  auto resp = doer.Do(ctx, Req("GET", server.url("https") + "/x"));
  ctx.Cancel();
  guard.join();
  ASSERT_FALSE(resp.ok());
  EXPECT_NE(resp.error().message.find("net/http: TLS handshake timeout"), std::string::npos) << resp.error().message;
}

// The proxy and roots settings of the environment, set for one transport:
// the transport reads them when it is made, as Go's does on first use.
class ScopedEnv {
 public:
  explicit ScopedEnv(const std::vector<std::pair<std::string, std::string>>& vars) {
    for (const char* name : {"HTTP_PROXY", "http_proxy", "HTTPS_PROXY", "https_proxy", "NO_PROXY", "no_proxy",
                             "REQUEST_METHOD", "SSL_CERT_FILE", "SSL_CERT_DIR"}) {
      if (const char* v = std::getenv(name)) saved_.emplace_back(name, v);
      ::unsetenv(name);
    }
    for (const auto& [name, value] : vars) ::setenv(name.c_str(), value.c_str(), 1);
    for (const auto& [name, value] : vars) set_.push_back(name);
  }
  ~ScopedEnv() {
    for (const auto& name : set_) ::unsetenv(name.c_str());
    for (const auto& [name, value] : saved_) ::setenv(name.c_str(), value.c_str(), 1);
  }

 private:
  std::vector<std::pair<std::string, std::string>> saved_;
  std::vector<std::string> set_;
};

TEST(Transport, GoesThroughTheProxyTheEnvironmentNames) {
  std::mutex mu;
  std::vector<std::string> seen;
  RawServer proxy([&](const std::string& line) {
    std::lock_guard<std::mutex> lock(mu);
    seen.push_back(line);
    return RawServer::Answer{Reply(200, "via proxy")};
  });
  RawServer direct([](const std::string&) { return RawServer::Answer{Reply(200, "direct")}; });
  const std::string proxy_addr = proxy.url().substr(7);  // 127.0.0.1:port
  const std::string direct_url = "http://localhost:" + direct.url().substr(direct.url().rfind(':') + 1) + "/x";
  struct Case {
    std::vector<std::pair<std::string, std::string>> env;
    std::string url, body;  // body "" when the request must fail
  } cases[] = {
      // A name only the proxy knows: the request line is the absolute URL.
      {{{"HTTP_PROXY", "http://user:secret@" + proxy_addr}}, "http://api.kestrelon.test/v1/x", "via proxy"},
      {{{"http_proxy", proxy_addr}}, "http://api.kestrelon.test/v1/y", "via proxy"},
      // Loopback is never proxied, whatever the variables say.
      {{{"HTTP_PROXY", "http://" + proxy_addr}, {"NO_PROXY", "other.test"}}, direct_url, "direct"},
      {{{"HTTP_PROXY", "ftp://user:secret@" + proxy_addr}}, "http://api.kestrelon.test/v1/z", ""},
  };
  for (const auto& c : cases) {
    std::optional<CurlDoer> doer;
    {
      ScopedEnv env(c.env);
      doer.emplace();
    }
    const std::size_t before = seen.size();
    auto resp = doer->Do(base::Context::Background(), Req("GET", c.url));
    if (c.body.empty()) {
      ASSERT_FALSE(resp.ok()) << c.url;
      EXPECT_NE(resp.error().message.find("invalid proxy address"), std::string::npos) << resp.error().message;
      EXPECT_EQ(resp.error().message.find("secret"), std::string::npos) << resp.error().message;
      EXPECT_EQ(seen.size(), before);
      continue;
    }
    ASSERT_TRUE(resp.ok()) << c.url << ": " << resp.error().message;
    EXPECT_EQ(resp->body, c.body) << c.url;
    if (c.body == "via proxy") {
      std::lock_guard<std::mutex> lock(mu);
      EXPECT_EQ(seen.back(), "GET " + c.url + " HTTP/1.1");
    }
  }
}

TEST(Transport, NoRootsAnywhereSaysToSetSSLCertFile) {
  std::optional<CurlDoer> doer;
  {
    ScopedEnv env({{"SSL_CERT_FILE", "/nonexistent/roots.pem"}, {"SSL_CERT_DIR", "/nonexistent/certs"}});
    doer.emplace();
  }
  // Fails before connecting: nothing listens on port 1.
  auto resp = doer->Do(base::Context::Background(), Req("GET", "https://127.0.0.1:1/x"));
  ASSERT_FALSE(resp.ok());
  EXPECT_NE(resp.error().message.find("no trusted certificate roots found"), std::string::npos) << resp.error().message;
  EXPECT_NE(resp.error().message.find("set SSL_CERT_FILE"), std::string::npos) << resp.error().message;
}

}  // namespace
}  // namespace kestrelon::apiclient::v20231101
