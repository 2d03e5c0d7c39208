// One sending of a request through libcurl, and the pool of handles whose
// warm connections (and TLS sessions) the sendings reuse. Internal to the
// default transport (curl_doer.cc); curl_retry.h decides about sending again.
#pragma once

#include <array>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "apiclient/v20231101/cert_roots.h"
#include "apiclient/v20231101/curl_doer.h"
#include "apiclient/v20231101/curl_loader.h"
#include "apiclient/v20231101/proxy.h"

namespace kestrelon::apiclient::v20231101 {

// The outcome of one sending, with what the retry policy needs to know.
struct Attempt {
  base::Result<Response> result;
  bool nothing_sent = false;  // failed before any byte of the request went out
};

// An error for `req` as Go's url.Error writes one: `Get "URL": why`, with any
// password of the URL replaced.
base::Error URLError(const Request& req, const std::string& why);

class CurlTransfers {
 public:
  explicit CurlTransfers(CurlDoerOptions options);
  ~CurlTransfers();
  CurlTransfers(const CurlTransfers&) = delete;
  CurlTransfers& operator=(const CurlTransfers&) = delete;

  const CurlDoerOptions& options() const { return opts_; }
  // Sends `req` once, on a warm connection where one is idle.
  Attempt Once(const base::Context& ctx, const Request& req);

 private:
  struct Handle {
    CURL* easy = nullptr;
    CURLM* multi = nullptr;
    std::chrono::steady_clock::time_point idle_since{};
    // How long the server said it keeps the handle's connection open when
    // idle, from the last reply's Keep-Alive header.
    std::optional<std::chrono::seconds> server_keep_alive;
  };
  static void Lock(CURL*, curl_lock_data data, curl_lock_access, void* user);
  static void Unlock(CURL*, curl_lock_data data, void* user);
  Handle Acquire();
  void Release(Handle h);
  static void Destroy(Handle h);
  // The roots that verify servers (and HTTPS proxies): the options' own, or
  // the system's, found on the first HTTPS request.
  std::shared_ptr<const CertRoots> Roots();

  CurlDoerOptions opts_;
  ProxyConfig proxy_;
  std::string cert_file_env_, cert_dir_env_;  // as when this transport was made
  // Made with the first request: libcurl is loaded (in builds that load it
  // at run time) only by a process that sends one. Many plugin processes
  // are configured and only plan.
  void MakeShare();
  std::once_flag share_once_;
  CURLSH* share_ = nullptr;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> share_locks_;
  std::mutex mu_;
  std::vector<Handle> idle_;  // ordered by release time, oldest first
  std::shared_ptr<const CertRoots> roots_;
};

}  // namespace kestrelon::apiclient::v20231101
