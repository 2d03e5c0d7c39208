/*
 * Picks the proxy for one request URL from settings that were read out of the environment
 * beforehand. ProxyForURL splits the URL with ParseTarget, takes the setting for its scheme, lets
 * UseProxy test the host against the bypass list, and then rebuilds the setting as scheme,
 * credentials, host and port. Addresses are compared in one 16-byte form, so IPv4 and IPv6 share
 * the same equality and range tests. Nothing is cached here: each call works only on the
 * ProxyConfig it is given.
 */
#include "apiclient/v20231101/proxy.h"

#include <arpa/inet.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace kestrelon::apiclient::v20231101 {
namespace {

// Folds ASCII letters only, whatever the locale; bytes outside A-Z pass through unchanged.
std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// An IP address in its 16-byte form (IPv4 as ::ffff:a.b.c.d, as Go keeps it).
using IP = std::array<unsigned char, 16>;

std::optional<IP> ParseIP(std::string_view text) {
  // inet_pton needs a terminated string, which a view does not promise.
  const std::string s(text);
  IP ip{};
  in_addr v4{};
  if (inet_pton(AF_INET, s.c_str(), &v4) == 1) {
    ip[10] = ip[11] = 0xff;
    std::memcpy(ip.data() + 12, &v4, 4);
    return ip;
  }
  in6_addr v6{};
  if (s.find('%') == std::string::npos && inet_pton(AF_INET6, s.c_str(), &v6) == 1) {
    std::memcpy(ip.data(), &v6, 16);
    return ip;
  }
  return std::nullopt;
}

bool IsV4(const IP& ip) {
  static constexpr std::array<unsigned char, 12> kPrefix = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  return std::memcmp(ip.data(), kPrefix.data(), kPrefix.size()) == 0;
}

bool IsLoopback(const IP& ip) {
  if (IsV4(ip)) return ip[12] == 127;
  static constexpr IP kV6Loopback = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  return ip == kV6Loopback;
}

struct Cidr {
  IP base{};
  int bits = 0;  // of the 16-byte form
  bool Contains(const IP& ip) const {
    for (int i = 0; i < 16; ++i) {
      const int left = bits - i * 8;
      if (left <= 0) break;
      const unsigned char mask = left >= 8 ? 0xff : static_cast<unsigned char>(0xff << (8 - left));
      if ((ip[i] & mask) != (base[i] & mask)) return false;
    }
    return true;
  }
};

std::optional<Cidr> ParseCidr(std::string_view s) {
  const std::size_t slash = s.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  const std::string_view bits_text = s.substr(slash + 1);
  // At most three digits and no sign, which keeps the atoi below in range.
  if (bits_text.empty() || bits_text.size() > 3 || bits_text.find_first_not_of("0123456789") != std::string_view::npos)
    return std::nullopt;
  auto ip = ParseIP(s.substr(0, slash));
  if (!ip) return std::nullopt;
  const int bits = std::atoi(std::string(bits_text).c_str());
  const bool v4 = s.substr(0, slash).find(':') == std::string_view::npos;
  if (bits > (v4 ? 32 : 128)) return std::nullopt;
  return Cidr{*ip, v4 ? bits + 96 : bits};
}

// Go's net.SplitHostPort for "host:port" and "[v6]:port": false when `s`
// has no port (or is not of that form).
bool SplitHostPort(std::string_view s, std::string_view& host, std::string_view& port) {
  // "[::1]:8080" gives host "::1" and port "8080". Whenever the result is false, both outputs keep
  // what the caller put in them.
  if (!s.empty() && s.front() == '[') {
    const std::size_t close = s.find(']');
    if (close == std::string_view::npos || close + 1 >= s.size() || s[close + 1] != ':') return false;
    host = s.substr(1, close - 1);
    port = s.substr(close + 2);
    return true;
  }
  const std::size_t colon = s.rfind(':');
  if (colon == std::string_view::npos || s.find(':') != colon) return false;  // none, or a bare IPv6
  host = s.substr(0, colon);
  port = s.substr(colon + 1);
  return true;
}

struct Target {
  std::string scheme, host, port;  // host lowercased, without brackets
};

// The scheme, host and port of a request URL; the port defaults by scheme.
std::optional<Target> ParseTarget(std::string_view url) {
  const std::size_t sep = url.find("://");
  if (sep == std::string_view::npos) return std::nullopt;
  Target t;
  t.scheme = Lower(url.substr(0, sep));
  std::string_view authority = url.substr(sep + 3);
  authority = authority.substr(0, authority.find_first_of("/?#"));
  // The last '@' ends the user information, so one inside a password does not cut the host short.
  if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  std::string_view host = authority, port;
  if (!SplitHostPort(authority, host, port)) {
    host = authority;
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    port = {};
  }
  t.host = Lower(host);
  // Every scheme but https gets 80 here, SOCKS included, which is why ProxyForURL works out a
  // proxy's default port itself.
  t.port = port.empty() ? (t.scheme == "https" ? "443" : "80") : std::string(port);
  return t;
}

// Whether NO_PROXY (and the loopback rule) let the request go through a proxy.
bool UseProxy(const std::string& no_proxy, const Target& target) {
  if (target.host == "localhost") return false;
  const auto ip = ParseIP(target.host);
  if (ip && IsLoopback(*ip)) return false;
  std::size_t at = 0;
  // An empty list still makes one pass, with an empty entry that is skipped; after the last entry
  // `at` is size + 1, which ends the loop.
  while (at <= no_proxy.size()) {
    std::size_t end = no_proxy.find(',', at);
    if (end == std::string::npos) end = no_proxy.size();
    const std::string entry = Lower(Trim(std::string_view(no_proxy).substr(at, end - at)));
    at = end + 1;
    if (entry.empty()) continue;
    if (entry == "*") return false;
    if (auto cidr = ParseCidr(entry)) {
      if (ip && cidr->Contains(*ip)) return false;
      // An entry that parses as a range is finished here and is never tried as a host name.
      continue;
    }
    std::string_view host = entry, port;
    if (SplitHostPort(entry, host, port)) {
      if (host.empty()) continue;  // ":80": malformed, ignored as Go does
    } else {
      host = entry;
      port = {};
    }
    if (auto entry_ip = ParseIP(host)) {
      if (ip && *ip == *entry_ip && (port.empty() || port == target.port)) return false;
      continue;
    }
    if (host.empty()) continue;
    // "example.com" covers the host itself and its subdomains; ".example.com"
    // and "*.example.com" only the subdomains.
    std::string suffix(host);
    if (suffix.rfind("*.", 0) == 0) suffix.erase(0, 1);
    const bool match_host = suffix.front() != '.';
    // The leading dot makes the suffix match start at a label boundary: "example.com" covers
    // "a.example.com" but not "badexample.com".
    if (match_host) suffix.insert(0, ".");
    const bool matched = (target.host.size() >= suffix.size() &&
                          target.host.compare(target.host.size() - suffix.size(), suffix.size(), suffix) == 0) ||
                         (match_host && target.host == suffix.substr(1));
    if (matched && (port.empty() || port == target.port)) return false;
  }
  return true;
}

}  // namespace

std::string RedactedURL(std::string_view url) {
  std::string u(url);
  std::size_t start = u.find("://");
  if (start == std::string::npos) return u;
  start += 3;
  const std::size_t end = u.find_first_of("/?#", start);
  // The search for '@' runs backwards from the end of the authority, so one in the path or query
  // is not taken for user information.
  const std::size_t at = u.rfind('@', end == std::string::npos ? u.size() : end);
  if (at == std::string::npos || at < start) return u;
  const std::size_t colon = u.find(':', start);
  // A first colon after the '@' belongs to the port, so there is no password to hide.
  if (colon == std::string::npos || colon > at) return u;
  return u.substr(0, colon + 1) + "xxxxx" + u.substr(at);
}

ProxyConfig ProxyConfigFromEnv(const std::function<std::string(const char*)>& getenv) {
  // The upper-case name wins; a variable set to empty counts as unset and falls through to the
  // lower-case one.
  auto first = [&](const char* upper, const char* lower) {
    std::string v = getenv(upper);
    return v.empty() ? getenv(lower) : v;
  };
  ProxyConfig c;
  c.http_proxy = first("HTTP_PROXY", "http_proxy");
  c.https_proxy = first("HTTPS_PROXY", "https_proxy");
  c.no_proxy = first("NO_PROXY", "no_proxy");
  c.cgi = !getenv("REQUEST_METHOD").empty();
  return c;
}

ProxyConfig ProxyConfigFromEnvironment() {
  return ProxyConfigFromEnv([](const char* name) {
    const char* v = std::getenv(name);
    return std::string(v ? v : "");
  });
}

base::Result<std::optional<std::string>> ProxyForURL(const ProxyConfig& config, std::string_view url) {
  const auto target = ParseTarget(url);
  if (!target) return std::optional<std::string>();
  std::string proxy;
  if (target->scheme == "https") {
    proxy = config.https_proxy;
  } else if (target->scheme == "http") {
    // This comes before the bypass list, so in a CGI process even an http URL for localhost gets
    // the error once an HTTP proxy is set.
    if (!config.http_proxy.empty() && config.cgi) {
      return base::Error{"refusing to use HTTP_PROXY value in CGI environment"};
    }
    proxy = config.http_proxy;
  }
  // A URL that is neither http nor https has left `proxy` empty and connects directly.
  if (proxy.empty() || !UseProxy(config.no_proxy, *target)) return std::optional<std::string>();

  // A bare "host:port" is an http:// proxy.
  if (proxy.find("://") == std::string::npos) proxy = "http://" + proxy;
  const auto p = ParseTarget(proxy);
  const std::string scheme = p ? p->scheme : "";
  auto invalid = [&](const std::string& why) {
    return base::Error{"invalid proxy address \"" + RedactedURL(proxy) + "\": " + why};
  };
  if (scheme != "http" && scheme != "https" && scheme != "socks5" && scheme != "socks5h") {
    return invalid("unsupported proxy scheme \"" + scheme + "\"");
  }
  if (!p || p->host.empty()) return invalid("no host");
  // The proxy's own port when it names none: 80 and 443 as for any URL,
  // 1080 for SOCKS (libcurl would take 1080 for every kind).
  const std::size_t sep = proxy.find("://") + 3;
  std::string authority = proxy.substr(sep, proxy.find_first_of("/?#", sep) - sep);
  std::string_view host_part = authority, port;
  const std::size_t at = authority.rfind('@');
  const std::string_view hostport = std::string_view(authority).substr(at == std::string::npos ? 0 : at + 1);
  // `hostport` points into `authority`, so it must not be read once the port has been appended.
  if (!SplitHostPort(hostport, host_part, port)) {
    const char* fallback = scheme == "https" ? "443" : scheme == "http" ? "80" : "1080";
    authority += std::string(":") + fallback;
  }
  // Go's SOCKS5 dialer leaves the resolving of names to the proxy.
  const std::string curl_scheme = scheme == "socks5" ? "socks5h" : scheme;
  return std::optional<std::string>(curl_scheme + "://" + authority);
}

}  // namespace kestrelon::apiclient::v20231101
