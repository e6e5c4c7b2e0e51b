#pragma once
// The form of a text inside a VURN_ variable name: ASCII digits and upper-case
// letters stay, lower-case ASCII letters are upper-cased, and every other
// character (a multi-byte UTF-8 character counts once, as does each invalid
// byte) becomes one '_'. Pure function.

#include <string>
#include <string_view>

namespace vurn::storage {

std::string variable_name_segment(std::string_view text);

}  // namespace vurn::storage
