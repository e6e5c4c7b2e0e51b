#pragma once
// Control characters as the settings and link checks count them: below
// U+0020, or from U+007F to U+009F (line breaks and tabs included).

#include <string_view>

namespace vurn::domain::content {

constexpr bool is_control_character(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

// True when some character of `text` (read as UTF-8) is a control character.
bool contains_control_character(std::string_view text);

}  // namespace vurn::domain::content
