#pragma once
// The libcurl entries the HTTP client calls, from the library opened on the
// first client's creation (platform/modules/system_library.h): most runs of the
// programs send no HTTP request and need not map libcurl and its own
// libraries at start.

#include <curl/curl.h>

namespace vurn::integrations {

struct CurlLibrary {
  decltype(&curl_global_init) global_init = nullptr;
  decltype(&curl_easy_strerror) easy_strerror = nullptr;
  decltype(&curl_easy_init) easy_init = nullptr;
  decltype(&curl_easy_setopt) easy_setopt = nullptr;
  decltype(&curl_easy_getinfo) easy_getinfo = nullptr;
  decltype(&curl_easy_perform) easy_perform = nullptr;
  decltype(&curl_easy_cleanup) easy_cleanup = nullptr;
  decltype(&curl_share_init) share_init = nullptr;
  decltype(&curl_share_setopt) share_setopt = nullptr;
  decltype(&curl_share_cleanup) share_cleanup = nullptr;
  decltype(&curl_slist_append) slist_append = nullptr;
  decltype(&curl_slist_free_all) slist_free_all = nullptr;
};

// Every entry set, or null when the library or one of its entries is
// missing. Opened once per process; thread-safe.
const CurlLibrary* curl_library();

}  // namespace vurn::integrations
