/*
 * Runs a single-attempt callback repeatedly until its result is final, retries run out or a
 * context is cancelled. After each attempt the loop decides from the status, or from whether
 * anything was sent, if another try is allowed. It then takes the wait from the server's header or
 * from a backoff, reports it and sleeps.
 */
#include "apiclient/v20231101/curl_retry.h"

#include <cstdint>
#include <ctime>
#include <random>
#include <string>

#include "base/text.h"

namespace kestrelon::apiclient::v20231101 {
namespace {

// Sleeps for `d` unless either context is cancelled first; true when cancelled.
bool Sleep(const base::Context& ctx, const base::Context& req_ctx, std::chrono::milliseconds d) {
  // A steady clock keeps the deadline unaffected by changes to the system time.
  const auto until = std::chrono::steady_clock::now() + d;
  while (true) {
    if (ctx.Cancelled() || req_ctx.Cancelled()) return true;
    const auto left = until - std::chrono::steady_clock::now();
    if (left <= left.zero()) return false;
    // The wait is on ctx alone, so it is cut into slices of at most 20 ms to let the loop poll
    // req_ctx as well.
    ctx.WaitFor(std::min<std::chrono::steady_clock::duration>(left, std::chrono::milliseconds(20)));
  }
}

}  // namespace

// A POST is not repeated after 502 or 504, because a gateway can answer so after the request was
// already acted on.
bool RetryableStatus(const Request& req, int status) {
  if (req.method == "POST") return status == 429 || status == 503;
  return status == 429 || status == 502 || status == 503 || status == 504;
}

std::optional<std::chrono::milliseconds> RetryAfter(const Headers& header) {
  const std::string v = header.Get("Retry-After");
  if (v.empty()) return std::nullopt;
  if (v.find_first_not_of("0123456789") == std::string::npos) {
    if (v.size() > 9) return std::chrono::hours(24);  // absurd: the cap applies
    // At most nine digits get here, so stol cannot overflow.
    return std::chrono::seconds(std::stol(v));
  }
  std::tm tm{};
  // The three date forms HTTP has used. Each must match the whole value, and tm is cleared in
  // between because a failed parse can leave fields set.
  for (const char* format : {"%a, %d %b %Y %H:%M:%S GMT", "%A, %d-%b-%y %H:%M:%S GMT", "%a %b %e %H:%M:%S %Y"}) {
    tm = {};
    const char* end = strptime(v.c_str(), format, &tm);
    if (end && *end == '\0') {
      const auto at = std::chrono::system_clock::from_time_t(timegm(&tm));
      const auto wait = at - std::chrono::system_clock::now();
      // A date already past means retry at once, not "no header".
      if (wait <= wait.zero()) return std::chrono::milliseconds(0);
      return std::chrono::duration_cast<std::chrono::milliseconds>(wait);
    }
  }
  return std::nullopt;
}

base::Result<Response> SendWithRetries(const CurlDoerOptions& o, const base::Context& ctx, const Request& req,
                                       const std::function<Attempt()>& once) {
  thread_local std::minstd_rand jitter(std::random_device{}());
  for (int retry = 0;; ++retry) {
    Attempt attempt = once();
    // retry counts the repeats already made, so max_retries = 2 allows three sends. The last
    // result is returned as it is, even a 503.
    if (retry >= o.max_retries) return std::move(attempt.result);
    std::string why;
    std::optional<std::chrono::milliseconds> after;
    if (attempt.result.ok()) {
      const Response& resp = attempt.result.value();
      if (resp.body_error || !RetryableStatus(req, resp.status_code)) return std::move(attempt.result);
      why = "status " + std::to_string(resp.status_code);
      after = RetryAfter(resp.header);
    } else {
      // A request that may have reached the server is never sent again.
      if (!attempt.nothing_sent || ctx.Cancelled() || req.context.Cancelled()) return std::move(attempt.result);
      why = attempt.result.error().message;
    }
    std::chrono::milliseconds wait;
    if (after) {
      wait = std::min(*after, o.retry_after_max);
    } else {
      // Capped exponential backoff with jitter: a wait between half and all of
      // base * 2^retry.
      auto full = o.retry_base_delay * (std::int64_t{1} << std::min(retry, 20));
      if (full > o.retry_max_delay) full = o.retry_max_delay;
      std::uniform_int_distribution<std::int64_t> pick(full.count() / 2, full.count());
      wait = std::chrono::milliseconds(pick(jitter));
    }
    if (o.on_retry) {
      o.on_retry(ctx, req.method + " " + base::QuoteBackslashed(RedactedURL(req.url)) + ": " + why + "; retry " +
                          std::to_string(retry + 1) + " of " + std::to_string(o.max_retries) + " in " +
                          std::to_string(wait.count()) + "ms");
    }
    // Cancellation during the wait replaces the last attempt's result with this error.
    if (Sleep(ctx, req.context, wait)) return URLError(req, "context canceled");
  }
}

}  // namespace kestrelon::apiclient::v20231101
