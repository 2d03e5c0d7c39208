// The client-certificate mode of the provider: a client whose requests carry
// a short-lived bearer token obtained over mutual TLS.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "apiclient/v20231101/client.h"
#include "base/context.h"
#include "base/result.h"

namespace kestrelon::provider {

struct CertClientOptions {
  // Ends the renewal: the provider's lifetime (stop or shutdown of the plugin).
  base::Context lifetime = base::Context::Background();
  // How often the token is renewed, for as long as the provider lives;
  // tokens are issued for an hour.
  std::chrono::milliseconds renewal_delay = std::chrono::minutes(59);
  // Transports: the exchange's (default: libcurl presenting the key pair;
  // tests set their own) and the API client's (default: libcurl).
  std::shared_ptr<apiclient::v20231101::HttpRequestDoer> exchange_doer;
  std::shared_ptr<apiclient::v20231101::HttpRequestDoer> api_doer;
  // Sent as "User-Agent" by the exchange and the client, when not empty.
  std::string user_agent;
  // Wraps the exchange's transport in a LoggingDoer (transport.h); the API
  // client's is api_doer as given.
  bool log_requests = false;
};

// Exchanges the client certificate for a token and returns a client that
// sends it. `server_url` is passed as Configure chose it (without the final
// "/" that NewClient adds); the other three are the block's plain values.
// The caller turns an error into "Get API token with client certificate".
base::Result<std::shared_ptr<apiclient::v20231101::Client>> ApiClientWithClientCert(
    const base::Context& ctx, const std::string& server_url, const std::string& team_id, const std::string& cert_pem,
    const std::string& key_pem, const CertClientOptions& options = {});

}  // namespace kestrelon::provider
