// The transport the provider's API client sends through: libcurl with the
// settings of apiclient::v20231101::CurlDoerOptions, plus the retries a user
// may ask for with KESTRELON_API_MAX_RETRIES (off by default), each logged at
// debug level.
#pragma once

#include <memory>
#include <string_view>

#include "apiclient/v20231101/curl_doer.h"
#include "base/result.h"

namespace kestrelon::provider {

inline constexpr std::string_view kMaxRetriesEnv = "KESTRELON_API_MAX_RETRIES";
// The most retries a user can ask for; more would only hide an outage.
inline constexpr int kMaxRetriesLimit = 10;

// The options from the environment: KESTRELON_API_MAX_RETRIES unset or empty
// means 0; otherwise a whole number 0..kMaxRetriesLimit, or an error.
base::Result<apiclient::v20231101::CurlDoerOptions> TransportOptionsFromEnv();

// A transport with those options.
std::shared_ptr<apiclient::v20231101::HttpRequestDoer> NewTransport(apiclient::v20231101::CurlDoerOptions options);

}  // namespace kestrelon::provider
