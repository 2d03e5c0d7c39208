/*
 * Reads the retry setting, builds the libcurl transport and wraps transports for logging. A retry
 * count goes through TransportOptionsWithRetries, which attaches the log callback, and the
 * resulting options go to NewTransport. LoggingDoer passes each request on unchanged to the
 * transport it wraps; its atomic flag is the state its calls share.
 */
#include "provider/transport.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>

#include "tf/log.h"

namespace kestrelon::provider {

base::Result<apiclient::v20231101::CurlDoerOptions> TransportOptionsFromEnv() {
  apiclient::v20231101::CurlDoerOptions options;
  const char* raw = std::getenv(std::string(kMaxRetriesEnv).c_str());
  const std::string text = raw ? raw : "";
  if (text.empty()) return options;
  int n = -1;
  // Two digits at most keep std::stoi from overflowing. "07" gives 7 and "11" parses but exceeds
  // the limit, while "007", "-1" and " 5" leave n at -1 and are refused.
  if (text.size() <= 2 && text.find_first_not_of("0123456789") == std::string::npos) n = std::stoi(text);
  if (n < 0 || n > kMaxRetriesLimit) {
    return base::Error{std::string(kMaxRetriesEnv) + " must be a whole number from 0 to " +
                       std::to_string(kMaxRetriesLimit) + ", got \"" + text + "\""};
  }
  return TransportOptionsWithRetries(n);
}

apiclient::v20231101::CurlDoerOptions TransportOptionsWithRetries(int max_retries) {
  apiclient::v20231101::CurlDoerOptions options;
  options.max_retries = max_retries;
  // Captures nothing, so it can outlive this call; the context comes from the request being
  // retried.
  options.on_retry = [](const base::Context& ctx, std::string_view message) {
    tf::log::Debug(ctx, "Retrying Kestrelon API request: " + std::string(message));
  };
  return options;
}

std::shared_ptr<apiclient::v20231101::HttpRequestDoer> NewTransport(apiclient::v20231101::CurlDoerOptions options) {
  return std::make_shared<apiclient::v20231101::CurlDoer>(std::move(options));
}

namespace api = apiclient::v20231101;

std::string UserAgent(std::string_view provider_version, std::string_view terraform_version) {
  std::string ua = "terraform-provider-kestrelon/" + std::string(provider_version);
  if (!terraform_version.empty()) ua += " Terraform/" + std::string(terraform_version);
  return ua;
}

api::RequestEditorFn UserAgentEditor(std::string user_agent) {
  // The editor owns its copy of the string, as it runs long after this function has returned.
  return [user_agent = std::move(user_agent)](const base::Context&, api::Request& req) -> base::Status {
    req.header.Set("User-Agent", user_agent);
    return {};
  };
}

base::Result<api::Response> LoggingDoer::Do(const base::Context& ctx, const api::Request& request) {
  if (!tf::log::Enabled(tf::log::Level::kDebug)) return next_->Do(ctx, request);
  tf::log::Debug(ctx, "Sending HTTP request", {{"http_method", request.method}, {"http_url", request.url}});
  // A monotonic clock, so a change of the system time cannot distort the duration, which covers
  // everything next_ does.
  const auto started = std::chrono::steady_clock::now();
  base::Result<api::Response> reply = next_->Do(ctx, request);
  const std::chrono::duration<double, std::milli> elapsed = std::chrono::steady_clock::now() - started;
  char duration[32];
  // Milliseconds with three decimals: 12.5 becomes "12.500". snprintf cuts off a longer text
  // instead of writing past the buffer.
  std::snprintf(duration, sizeof duration, "%.3f", elapsed.count());
  tf::log::Fields fields = {{"http_method", request.method}, {"http_url", request.url}, {"http_duration_ms", duration}};
  if (reply.ok()) {
    if (reply->status_code != 404) {
      // Relaxed order is enough, as no other data is published through the flag, and it never goes
      // back to false.
      answered_.store(true, std::memory_order_relaxed);
    } else if (!answered_.load(std::memory_order_relaxed)) {
      reply->endpoint_unconfirmed = true;
    }
    fields["http_status"] = std::to_string(reply->status_code);
    fields["x_request_id"] = reply->header.Get("X-Request-Id");
    tf::log::Debug(ctx, "Received HTTP response", fields);
  } else {
    // Transport errors name the host or the TLS failure, never a header.
    fields["error"] = reply.error().message;
    tf::log::Debug(ctx, "HTTP request failed", fields);
  }
  return reply;
}

std::shared_ptr<api::HttpRequestDoer> NewLoggingDoer(std::shared_ptr<api::HttpRequestDoer> next) {
  if (!next) next = api::NewDefaultDoer();
  return std::make_shared<LoggingDoer>(std::move(next));
}

}  // namespace kestrelon::provider
