// The proxy for a request, chosen from the environment as Go's
// http.ProxyFromEnvironment chooses it, so that the provider goes through
// the same proxy as Terraform and every other provider on the host:
// - HTTPS_PROXY (or https_proxy) for https URLs, HTTP_PROXY (or http_proxy)
//   for http URLs (not in a CGI process, where a client sets HTTP_PROXY);
//   a value without a scheme is an http:// proxy;
// - never for localhost or a loopback address;
// - never for a host that NO_PROXY (or no_proxy) names: a comma-separated
//   list of host names ("example.com" also covers its subdomains, as do
//   ".example.com" and "*.example.com"), optionally with a port, IP
//   addresses (optionally "[v6]:port" / "v4:port"), CIDR ranges, or "*".
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace kestrelon::apiclient::v20231101 {

struct ProxyConfig {
  std::string http_proxy, https_proxy, no_proxy;
  bool cgi = false;  // REQUEST_METHOD is set
};

// `getenv` returns an empty string for an unset variable.
ProxyConfig ProxyConfigFromEnv(const std::function<std::string(const char*)>& getenv);
ProxyConfig ProxyConfigFromEnvironment();

// The proxy URL (scheme, optional credentials, host and port) for `url`, or
// nullopt to connect directly; an error for a proxy setting that is not a
// usable URL. Errors never carry the setting's password.
base::Result<std::optional<std::string>> ProxyForURL(const ProxyConfig& config, std::string_view url);

// `url` with the password of its user information replaced by "xxxxx", as
// Go's url.URL.Redacted writes it: safe to log.
std::string RedactedURL(std::string_view url);

}  // namespace kestrelon::apiclient::v20231101
