// The default transport: libcurl. Safe for concurrent use; connections (and
// their TLS sessions) are reused through a small pool of idle handles. It has
// no overall time limit: a transfer ends when the server answers, the
// connection fails or the request's context is cancelled.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "apiclient/v20231101/http.h"

namespace kestrelon::apiclient::v20231101 {

struct CurlDoerOptions {
  // PEM client certificate (chain) and private key presented when the server
  // asks for one (mutual TLS). Both or neither.
  std::optional<std::string> client_cert_pem;
  std::optional<std::string> client_key_pem;
  // Extra trusted roots in PEM, used instead of the system's (tests, private
  // CAs). When unset, SSL_CERT_FILE / SSL_CERT_DIR are honoured if set.
  std::optional<std::string> ca_pem;
  // Idle connections kept for reuse, and how long one may stay idle before
  // it is closed rather than reused.
  int max_idle_handles = 16;
  std::chrono::milliseconds idle_timeout = std::chrono::seconds(90);
  // A write (anything but a replayable read) is not sent on a kept-alive
  // connection that has been idle for longer than the server's announced
  // keep-alive ("Keep-Alive: timeout=N") less this margin: the server may be
  // closing it just as the request arrives, and a write lost that way cannot
  // be sent again. It goes out on a fresh connection instead.
  std::chrono::milliseconds keep_alive_margin = std::chrono::seconds(1);
  // Limits on setting up a connection (as Go's default transport has them):
  // resolving and TCP connect, then the TLS handshake. Once a request is
  // sent there is no time limit; cancelling its context ends it.
  std::chrono::milliseconds connect_timeout = std::chrono::seconds(30);
  std::chrono::milliseconds tls_handshake_timeout = std::chrono::seconds(10);
  // TCP keep-alive probes on every connection, so a dead peer is noticed.
  std::chrono::seconds keepalive_interval = std::chrono::seconds(30);
  // A reply body (after gzip decoding) longer than this fails the request.
  std::size_t max_body_bytes = std::size_t{64} << 20;

  // Opt-in retries; 0 sends every request once. A request is sent again
  // after a 429, 502, 503 or 504 reply, or when its connection failed before
  // any byte of it was sent; a POST only after 429 or 503 or when nothing
  // was sent. The waits grow exponentially from retry_base_delay up to
  // retry_max_delay, with jitter; a Retry-After header (seconds or an HTTP
  // date, at most retry_after_max) is honoured instead.
  int max_retries = 0;
  std::chrono::milliseconds retry_base_delay = std::chrono::milliseconds(500);
  std::chrono::milliseconds retry_max_delay = std::chrono::seconds(30);
  std::chrono::milliseconds retry_after_max = std::chrono::minutes(5);
  // Told about every retry before its wait (the provider logs it).
  std::function<void(const base::Context& ctx, std::string_view message)> on_retry;
};

class CurlDoer : public HttpRequestDoer {
 public:
  explicit CurlDoer(CurlDoerOptions options = {});
  ~CurlDoer() override;
  CurlDoer(const CurlDoer&) = delete;
  CurlDoer& operator=(const CurlDoer&) = delete;

  base::Result<Response> Do(const base::Context& ctx, const Request& request) override;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// A new default transport.
std::shared_ptr<HttpRequestDoer> NewDefaultDoer();

}  // namespace kestrelon::apiclient::v20231101
