// The opt-in retry policy of the default transport (see
// CurlDoerOptions::max_retries): which outcomes are sent again, and after
// how long a wait.
#pragma once

#include <chrono>
#include <functional>
#include <optional>

#include "apiclient/v20231101/curl_transfer.h"

namespace kestrelon::apiclient::v20231101 {

// Whether a reply with `status` is worth sending `req` again for.
bool RetryableStatus(const Request& req, int status);

// Retry-After as delay-seconds or an HTTP date; nullopt when absent or unreadable.
std::optional<std::chrono::milliseconds> RetryAfter(const Headers& header);

// Sends through `once` until an outcome is final or the retries allowed by
// `options` are used up, waiting between sendings.
base::Result<Response> SendWithRetries(const CurlDoerOptions& options, const base::Context& ctx, const Request& req,
                                       const std::function<Attempt()>& once);

}  // namespace kestrelon::apiclient::v20231101
