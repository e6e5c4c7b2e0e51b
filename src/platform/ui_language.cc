/*
 * Reads the locale variables from the environment, unset and empty counting alike, and applies the
 * language rule to their values.
 */
#include "platform/ui_language.h"

#include <cstdlib>

namespace vurn::platform {
namespace {

std::string_view env(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string_view() : std::string_view(value);
}

}  // namespace

bool ui_language_is_chinese(std::string_view language, std::string_view lc_all, std::string_view lc_messages,
                            std::string_view lang) {
  // "en:zh_CN" becomes "en" and gives false; ":zh" becomes empty, so LC_ALL is asked next.
  language = language.substr(0, language.find(':'));
  for (std::string_view value : {language, lc_all, lc_messages, lang}) {
    if (!value.empty()) return value.starts_with("zh");
  }
  return false;
}

bool ui_language_is_chinese() {
  return ui_language_is_chinese(env("LANGUAGE"), env("LC_ALL"), env("LC_MESSAGES"), env("LANG"));
}

}  // namespace vurn::platform
