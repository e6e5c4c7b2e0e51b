#pragma once
// Whether the desktop's interface language is Chinese: the first non-empty
// of LANGUAGE (its first entry), LC_ALL, LC_MESSAGES and LANG begins with "zh".

#include <string_view>

namespace vurn::platform {

bool ui_language_is_chinese();

// The same rule over given values (absent as empty).
bool ui_language_is_chinese(std::string_view language, std::string_view lc_all, std::string_view lc_messages,
                            std::string_view lang);

}  // namespace vurn::platform
