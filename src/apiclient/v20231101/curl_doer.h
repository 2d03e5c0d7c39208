// The default transport: libcurl. Safe for concurrent use; connections (and
// their TLS sessions) are reused through a small pool of idle handles. It has
// no overall time limit: a transfer ends when the server answers, the
// connection fails or the request's context is cancelled.
#pragma once

#include <memory>
#include <optional>
#include <string>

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
  // Idle connections kept for reuse.
  int max_idle_handles = 16;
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
