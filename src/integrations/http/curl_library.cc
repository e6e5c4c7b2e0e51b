#include "integrations/http/curl_library.h"

#include <optional>

#include "platform/modules/system_library.h"

namespace vurn::integrations {
namespace {

std::optional<CurlLibrary> open_curl() {
  platform::SystemLibrary* library = platform::open_system_library("libcurl.so.4");
  if (library == nullptr) return std::nullopt;
  CurlLibrary c;
  const bool all = platform::resolve_symbol(library, "curl_global_init", c.global_init) &&
                   platform::resolve_symbol(library, "curl_easy_strerror", c.easy_strerror) &&
                   platform::resolve_symbol(library, "curl_easy_init", c.easy_init) &&
                   platform::resolve_symbol(library, "curl_easy_setopt", c.easy_setopt) &&
                   platform::resolve_symbol(library, "curl_easy_getinfo", c.easy_getinfo) &&
                   platform::resolve_symbol(library, "curl_easy_perform", c.easy_perform) &&
                   platform::resolve_symbol(library, "curl_easy_cleanup", c.easy_cleanup) &&
                   platform::resolve_symbol(library, "curl_share_init", c.share_init) &&
                   platform::resolve_symbol(library, "curl_share_setopt", c.share_setopt) &&
                   platform::resolve_symbol(library, "curl_share_cleanup", c.share_cleanup) &&
                   platform::resolve_symbol(library, "curl_slist_append", c.slist_append) &&
                   platform::resolve_symbol(library, "curl_slist_free_all", c.slist_free_all);
  if (!all) return std::nullopt;
  return c;
}

}  // namespace

const CurlLibrary* curl_library() {
  static const std::optional<CurlLibrary> library = open_curl();
  return library ? &*library : nullptr;
}

}  // namespace vurn::integrations
