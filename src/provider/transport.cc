#include "provider/transport.h"

#include <cstdlib>
#include <string>

#include "tf/log.h"

namespace kestrelon::provider {

base::Result<apiclient::v20231101::CurlDoerOptions> TransportOptionsFromEnv() {
  apiclient::v20231101::CurlDoerOptions options;
  const char* raw = std::getenv(std::string(kMaxRetriesEnv).c_str());
  const std::string text = raw ? raw : "";
  if (text.empty()) return options;
  int n = -1;
  if (text.size() <= 2 && text.find_first_not_of("0123456789") == std::string::npos) n = std::stoi(text);
  if (n < 0 || n > kMaxRetriesLimit) {
    return base::Error{std::string(kMaxRetriesEnv) + " must be a whole number from 0 to " +
                       std::to_string(kMaxRetriesLimit) + ", got \"" + text + "\""};
  }
  options.max_retries = n;
  options.on_retry = [](const base::Context& ctx, std::string_view message) {
    tf::log::Debug(ctx, "Retrying Kestrelon API request: " + std::string(message));
  };
  return options;
}

std::shared_ptr<apiclient::v20231101::HttpRequestDoer> NewTransport(apiclient::v20231101::CurlDoerOptions options) {
  return std::make_shared<apiclient::v20231101::CurlDoer>(std::move(options));
}

}  // namespace kestrelon::provider
