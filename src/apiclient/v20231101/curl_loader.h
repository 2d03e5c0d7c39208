// libcurl's entry points for the transport (curl_transfer.cc). Development
// builds load libcurl when the first transport is made, not at process
// start: libcurl and the libraries Debian builds it with cost several
// milliseconds to load, and Terraform starts the plugin several times per
// command, most of them never sending a request. The release binary links
// its own libcurl in (KESTRELON_CURL_LINKED) and binds the same table to it.
#pragma once

// The calls go through pointers, so the type-checking macros of curl.h must
// not wrap them.
#define CURL_DISABLE_TYPECHECK
#include <curl/curl.h>

#include <string>

namespace kestrelon::apiclient::v20231101 {

struct CurlApi {
  std::string error;  // empty when loaded
  CURLcode (*global_init)(long) = nullptr;
  CURL* (*easy_init)() = nullptr;
  void (*easy_cleanup)(CURL*) = nullptr;
  void (*easy_reset)(CURL*) = nullptr;
  CURLcode (*easy_setopt)(CURL*, CURLoption, ...) = nullptr;
  CURLcode (*easy_getinfo)(CURL*, CURLINFO, ...) = nullptr;
  const char* (*easy_strerror)(CURLcode) = nullptr;
  CURLcode (*easy_perform)(CURL*) = nullptr;
  CURLM* (*multi_init)() = nullptr;
  CURLMcode (*multi_cleanup)(CURLM*) = nullptr;
  CURLMcode (*multi_add_handle)(CURLM*, CURL*) = nullptr;
  CURLMcode (*multi_remove_handle)(CURLM*, CURL*) = nullptr;
  CURLMcode (*multi_perform)(CURLM*, int*) = nullptr;
  CURLMcode (*multi_poll)(CURLM*, curl_waitfd*, unsigned int, int, int*) = nullptr;
  CURLMsg* (*multi_info_read)(CURLM*, int*) = nullptr;
  CURLSH* (*share_init)() = nullptr;
  CURLSHcode (*share_setopt)(CURLSH*, CURLSHoption, ...) = nullptr;
  CURLSHcode (*share_cleanup)(CURLSH*) = nullptr;
  curl_slist* (*slist_append)(curl_slist*, const char*) = nullptr;
  void (*slist_free_all)(curl_slist*) = nullptr;
};

// Loaded (and globally initialised) once per process; error tells why not.
const CurlApi& Curl();

}  // namespace kestrelon::apiclient::v20231101

// The code that includes this header reads as plain libcurl code. (curl.h
// defines three of these names as macros of its own.)
#undef curl_easy_setopt
#undef curl_easy_getinfo
#undef curl_share_setopt
#define curl_easy_init kestrelon::apiclient::v20231101::Curl().easy_init
#define curl_easy_cleanup kestrelon::apiclient::v20231101::Curl().easy_cleanup
#define curl_easy_reset kestrelon::apiclient::v20231101::Curl().easy_reset
#define curl_easy_setopt kestrelon::apiclient::v20231101::Curl().easy_setopt
#define curl_easy_getinfo kestrelon::apiclient::v20231101::Curl().easy_getinfo
#define curl_easy_strerror kestrelon::apiclient::v20231101::Curl().easy_strerror
#define curl_easy_perform kestrelon::apiclient::v20231101::Curl().easy_perform
#define curl_multi_init kestrelon::apiclient::v20231101::Curl().multi_init
#define curl_multi_cleanup kestrelon::apiclient::v20231101::Curl().multi_cleanup
#define curl_multi_add_handle kestrelon::apiclient::v20231101::Curl().multi_add_handle
#define curl_multi_remove_handle kestrelon::apiclient::v20231101::Curl().multi_remove_handle
#define curl_multi_perform kestrelon::apiclient::v20231101::Curl().multi_perform
#define curl_multi_poll kestrelon::apiclient::v20231101::Curl().multi_poll
#define curl_multi_info_read kestrelon::apiclient::v20231101::Curl().multi_info_read
#define curl_share_init kestrelon::apiclient::v20231101::Curl().share_init
#define curl_share_setopt kestrelon::apiclient::v20231101::Curl().share_setopt
#define curl_share_cleanup kestrelon::apiclient::v20231101::Curl().share_cleanup
#define curl_slist_append kestrelon::apiclient::v20231101::Curl().slist_append
#define curl_slist_free_all kestrelon::apiclient::v20231101::Curl().slist_free_all
