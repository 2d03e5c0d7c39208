// Plain HTTP request and response values and the transport interface the
// API client sends through. A status of 4xx or 5xx is a response, not an
// error: only transport failures are errors.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/result.h"

namespace kestrelon::apiclient::v20231101 {

// Header fields in order; names compare case-insensitively.
class Headers {
 public:
  // Replaces every field of that name with one field.
  void Set(std::string_view name, std::string_view value);
  void Add(std::string_view name, std::string_view value);
  void Del(std::string_view name);
  bool Has(std::string_view name) const;
  // The first value, or the empty text when there is none (like Go's Header.Get).
  std::string Get(std::string_view name) const;
  std::vector<std::string> Values(std::string_view name) const;
  const std::vector<std::pair<std::string, std::string>>& fields() const { return fields_; }
  bool empty() const { return fields_.empty(); }

 private:
  std::vector<std::pair<std::string, std::string>> fields_;
};

bool EqualFoldASCII(std::string_view a, std::string_view b);

struct Request {
  std::string method;
  std::string url;
  Headers header;
  std::optional<std::string> body;  // nullopt: no body at all
  // Cancelling it aborts the transfer. The builders bind a background context;
  // the client's operations bind the caller's.
  base::Context context = base::Context::Background();
};

struct Response {
  int status_code = 0;
  Headers header;
  std::string body;
  // Set when the status line and headers arrived but the body did not come
  // whole (the connection broke, or it passed the transport's size limit):
  // `body` then holds what was read. Callers decide what such a reply means.
  std::optional<base::Error> body_error;
  // The URL of the request this answers (set by Client), for messages.
  std::string url;
  // Set by the provider's transport on a 404 that came before any other
  // reply through it: the base URL may be wrong.
  bool endpoint_unconfirmed = false;
};

// The transport. Implementations must be safe for concurrent use.
class HttpRequestDoer {
 public:
  virtual ~HttpRequestDoer() = default;
  virtual base::Result<Response> Do(const base::Context& ctx, const Request& request) = 0;
};

// The URL handling the builders need: Go's url.Parse checks, reference
// resolution of an operation path against the server URL, and the
// parameter encodings.
namespace url {

struct URL {
  std::string scheme;     // lower-case
  std::string authority;  // userinfo@host:port as written, empty when absent
  bool has_authority = false;
  std::string path;   // escaped form
  std::string query;  // without '?'
  std::string String() const;
};

base::Result<URL> Parse(std::string_view raw);
// Resolves a relative path reference ("./a/b", already escaped) against base.
URL ResolvePath(const URL& base, std::string_view ref_path);
// One path segment: letters, digits and -._~$&+:=@ stay, every other byte is
// %XX. "." and ".." become %2E and %2E%2E so they stay a literal segment.
std::string PathSegmentEscape(std::string_view s);
// Form encoding of one name or value ("+" for a blank).
std::string QueryEscape(std::string_view s);
// name=value pairs sorted by name (stable for equal names), form-encoded.
std::string EncodeQuery(std::vector<std::pair<std::string, std::string>> pairs);

}  // namespace url

}  // namespace kestrelon::apiclient::v20231101
