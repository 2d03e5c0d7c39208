/*
 * Fills one process-wide table of libcurl entry points, either from functions linked into the
 * binary or by looking them up in the shared library at run time. The build flag picks one of two
 * LoadCurl versions, and Curl() runs it on first use. Callers see the same table either way, and
 * must look at its error before calling through it, since pointers can be null after a failed
 * load.
 */
#include "apiclient/v20231101/curl_loader.h"

#include <dlfcn.h>

#include <string>

namespace kestrelon::apiclient::v20231101 {
namespace {

#ifdef KESTRELON_CURL_LINKED

// Linked in: the real functions (the macros of curl_loader.h are undone so
// that these names are libcurl's own).
#undef curl_easy_init
#undef curl_easy_cleanup
#undef curl_easy_reset
#undef curl_easy_setopt
#undef curl_easy_getinfo
#undef curl_easy_strerror
#undef curl_easy_perform
#undef curl_multi_init
#undef curl_multi_cleanup
#undef curl_multi_add_handle
#undef curl_multi_remove_handle
#undef curl_multi_perform
#undef curl_multi_poll
#undef curl_multi_info_read
#undef curl_share_init
#undef curl_share_setopt
#undef curl_share_cleanup
#undef curl_slist_append
#undef curl_slist_free_all

// Each assignment is type-checked, so a table entry whose signature differs from libcurl's
// declaration fails to compile here.
CurlApi LoadCurl() {
  CurlApi api;
  api.global_init = &curl_global_init;
  api.easy_init = &curl_easy_init;
  api.easy_cleanup = &curl_easy_cleanup;
  api.easy_reset = &curl_easy_reset;
  api.easy_setopt = &curl_easy_setopt;
  api.easy_getinfo = &curl_easy_getinfo;
  api.easy_strerror = &curl_easy_strerror;
  api.easy_perform = &curl_easy_perform;
  api.multi_init = &curl_multi_init;
  api.multi_cleanup = &curl_multi_cleanup;
  api.multi_add_handle = &curl_multi_add_handle;
  api.multi_remove_handle = &curl_multi_remove_handle;
  api.multi_perform = &curl_multi_perform;
  api.multi_poll = &curl_multi_poll;
  api.multi_info_read = &curl_multi_info_read;
  api.share_init = &curl_share_init;
  api.share_setopt = &curl_share_setopt;
  api.share_cleanup = &curl_share_cleanup;
  api.slist_append = &curl_slist_append;
  api.slist_free_all = &curl_slist_free_all;
  api.global_init(CURL_GLOBAL_DEFAULT);
  return api;
}

#else

// F is deduced from the table field, and the cast trusts it: a wrong signature in CurlApi goes
// unnoticed in this build.
template <class F>
bool Bind(void* lib, const char* name, F& fn, std::string& error) {
  fn = reinterpret_cast<F>(dlsym(lib, name));
  // Keeps only the first missing name, so later failures do not overwrite it.
  if (!fn && error.empty()) error = std::string("libcurl lacks ") + name;
  return fn != nullptr;
}

CurlApi LoadCurl() {
  CurlApi api;
  // RTLD_NOW resolves the library's undefined functions at once, so a broken dependency shows up
  // here as a load error rather than in the middle of a request. RTLD_LOCAL keeps its symbols from
  // being used to resolve libraries loaded later.
  void* lib = dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
  if (!lib) {
    // dlerror clears its message when read and may return null, so it is called once and tested.
    const char* why = dlerror();
    api.error = std::string("cannot load libcurl: ") + (why ? why : "unknown error");
    return api;
  }
  std::string& e = api.error;
  Bind(lib, "curl_global_init", api.global_init, e);
  Bind(lib, "curl_easy_init", api.easy_init, e);
  Bind(lib, "curl_easy_cleanup", api.easy_cleanup, e);
  Bind(lib, "curl_easy_reset", api.easy_reset, e);
  Bind(lib, "curl_easy_setopt", api.easy_setopt, e);
  Bind(lib, "curl_easy_getinfo", api.easy_getinfo, e);
  Bind(lib, "curl_easy_strerror", api.easy_strerror, e);
  Bind(lib, "curl_easy_perform", api.easy_perform, e);
  Bind(lib, "curl_multi_init", api.multi_init, e);
  Bind(lib, "curl_multi_cleanup", api.multi_cleanup, e);
  Bind(lib, "curl_multi_add_handle", api.multi_add_handle, e);
  Bind(lib, "curl_multi_remove_handle", api.multi_remove_handle, e);
  Bind(lib, "curl_multi_perform", api.multi_perform, e);
  Bind(lib, "curl_multi_poll", api.multi_poll, e);
  Bind(lib, "curl_multi_info_read", api.multi_info_read, e);
  Bind(lib, "curl_share_init", api.share_init, e);
  Bind(lib, "curl_share_setopt", api.share_setopt, e);
  Bind(lib, "curl_share_cleanup", api.share_cleanup, e);
  Bind(lib, "curl_slist_append", api.slist_append, e);
  Bind(lib, "curl_slist_free_all", api.slist_free_all, e);
  // With any symbol missing, global_init itself might be null, so initialisation runs only on a
  // complete table.
  if (api.error.empty()) api.global_init(CURL_GLOBAL_DEFAULT);
  return api;  // the library stays loaded for the life of the process
}

#endif

}  // namespace

const CurlApi& Curl() {
  // The language guarantees that a local static is initialised once even when threads race here. A
  // failed load is therefore kept too, and is not tried again in this process.
  static const CurlApi kApi = LoadCurl();
  return kApi;
}

}  // namespace kestrelon::apiclient::v20231101
