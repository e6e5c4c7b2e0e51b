#pragma once
// White space as the Unicode White_Space property defines it, and trimming by
// it. Trims return a part of their input.

#include <string_view>

namespace vurn::domain::text {

bool is_white_space(char32_t c);

std::string_view trim_white_space(std::string_view text);
std::string_view trim_white_space_start(std::string_view text);
std::string_view trim_white_space_end(std::string_view text);

// Empty after trimming white space.
bool is_blank(std::string_view text);

}  // namespace vurn::domain::text
