// The transport the provider's API client sends through: libcurl with the
// settings of apiclient::v20231101::CurlDoerOptions, plus the retries a user
// may ask for with KESTRELON_API_MAX_RETRIES (off by default), each logged at
// debug level. Whichever credential mode made the client, every request also
// carries the User-Agent and leaves one debug line per request and per reply.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <string_view>

#include "apiclient/v20231101/client.h"
#include "apiclient/v20231101/curl_doer.h"
#include "base/result.h"

namespace kestrelon::provider {

inline constexpr std::string_view kMaxRetriesEnv = "KESTRELON_API_MAX_RETRIES";
// The most retries a user can ask for; more would only hide an outage.
inline constexpr int kMaxRetriesLimit = 10;

// The options from the environment: KESTRELON_API_MAX_RETRIES unset or empty
// means 0; otherwise a whole number 0..kMaxRetriesLimit, or an error.
base::Result<apiclient::v20231101::CurlDoerOptions> TransportOptionsFromEnv();

// The options for `max_retries` retries (0..kMaxRetriesLimit, as checked by
// the caller), each retry logged at debug level.
apiclient::v20231101::CurlDoerOptions TransportOptionsWithRetries(int max_retries);

// A transport with those options.
std::shared_ptr<apiclient::v20231101::HttpRequestDoer> NewTransport(apiclient::v20231101::CurlDoerOptions options);

// "terraform-provider-kestrelon/<version> Terraform/<terraform_version>";
// the second product is left out when Terraform did not send its version.
std::string UserAgent(std::string_view provider_version, std::string_view terraform_version);

// Sets "User-Agent" on every request, replacing earlier values.
apiclient::v20231101::RequestEditorFn UserAgentEditor(std::string user_agent);

// A transport that sends through `next` and logs, at debug level, the method
// and URL of each request and, for its reply, the status, the reply's
// "X-Request-Id" and the duration (or the transport error). Header values
// and bodies are never logged: they hold the credentials.
class LoggingDoer : public apiclient::v20231101::HttpRequestDoer {
 public:
  explicit LoggingDoer(std::shared_ptr<apiclient::v20231101::HttpRequestDoer> next) : next_(std::move(next)) {}

  base::Result<apiclient::v20231101::Response> Do(const base::Context& ctx,
                                                  const apiclient::v20231101::Request& request) override;

 private:
  std::shared_ptr<apiclient::v20231101::HttpRequestDoer> next_;
  // Whether a reply other than 404 has come: until then a 404 is marked, as
  // the base URL may be wrong.
  std::atomic<bool> answered_{false};
};

// `next` (the default transport when null) wrapped in a LoggingDoer.
std::shared_ptr<apiclient::v20231101::HttpRequestDoer> NewLoggingDoer(
    std::shared_ptr<apiclient::v20231101::HttpRequestDoer> next = nullptr);

}  // namespace kestrelon::provider
