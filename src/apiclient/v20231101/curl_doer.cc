/*
 * Checks a request before any of it reaches libcurl, then passes it to the retry loop, which calls
 * back into the transfer layer once per attempt. The order in Do matters: malformed requests are
 * refused first, then cancelled ones, and only then is the libcurl table consulted.
 */
#include "apiclient/v20231101/curl_doer.h"

#include <memory>
#include <string>
#include <string_view>

#include "apiclient/v20231101/curl_retry.h"
#include "apiclient/v20231101/curl_transfer.h"
#include "base/text.h"

namespace kestrelon::apiclient::v20231101 {
namespace {

// The characters HTTP allows in a token. The string_view leaves out the literal's terminator, so a
// NUL byte is not accepted.
bool IsTokenChar(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}
bool ValidToken(std::string_view s) {
  if (s.empty()) return false;
  for (unsigned char c : s) {
    if (!IsTokenChar(c)) return false;
  }
  return true;
}
// Go refuses control characters other than tab in header values; without
// this check a CR LF in a value would let it add header lines of its own.
bool ValidHeaderValue(std::string_view s) {
  // The loop variable must be unsigned: as a signed char, bytes from 0x80 up would be negative and
  // fail the control character test.
  for (unsigned char c : s) {
    if ((c < 0x20 && c != '\t') || c == 0x7F) return false;
  }
  return true;
}

}  // namespace

struct CurlDoer::Impl {
  explicit Impl(CurlDoerOptions options) : transfers(std::move(options)) {}
  CurlTransfers transfers;
};

CurlDoer::CurlDoer(CurlDoerOptions options) : impl_(std::make_unique<Impl>(std::move(options))) {}

// Defaulted here, where Impl is complete, because unique_ptr needs the full type to delete it.
CurlDoer::~CurlDoer() = default;

base::Result<Response> CurlDoer::Do(const base::Context& ctx, const Request& req) {
  if (!ValidToken(req.method)) return base::Error{"net/http: invalid method " + base::QuoteBackslashed(req.method)};
  for (const auto& [name, value] : req.header.fields()) {
    if (!ValidToken(name)) return base::Error{"net/http: invalid header field name " + base::QuoteBackslashed(name)};
    if (!ValidHeaderValue(value))
      return base::Error{"net/http: invalid header field value for " + base::QuoteBackslashed(name)};
  }
  if (ctx.Cancelled() || req.context.Cancelled()) return URLError(req, "context canceled");
  if (!Curl().error.empty()) return URLError(req, Curl().error);
  CurlTransfers& transfers = impl_->transfers;
  // The lambda may capture by reference because SendWithRetries calls it only before returning.
  return SendWithRetries(transfers.options(), ctx, req, [&] { return transfers.Once(ctx, req); });
}

std::shared_ptr<HttpRequestDoer> NewDefaultDoer() { return std::make_shared<CurlDoer>(); }

}  // namespace kestrelon::apiclient::v20231101
