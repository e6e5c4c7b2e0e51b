#pragma once
// Scanning of UTF-8 text by Unicode scalar values, for the checks that private
// names, variable values and credential names share. Pure functions.

#include <cstddef>
#include <string_view>

namespace vurn::platform {

struct Utf8Step {
  char32_t code_point;  // U+FFFD for an invalid byte
  std::size_t length;   // bytes consumed, at least 1
  bool valid;
};

// Decodes the scalar value at `pos` (< text.size()); an invalid or truncated
// sequence consumes one byte and reads as U+FFFD.
Utf8Step next_utf8(std::string_view text, std::size_t pos);

bool is_utf8(std::string_view text);

// U+0000 to U+001F and U+007F to U+009F.
bool is_control_character(char32_t c);

// True when the text holds a control character other than those in `allowed`
// (ASCII controls only, such as "\t\n\r"). Invalid bytes count as U+FFFD.
bool has_control_character(std::string_view text, std::string_view allowed = {});

bool is_unicode_whitespace(char32_t c);

// The text without leading and trailing Unicode white space.
std::string_view trim_whitespace(std::string_view text);

// Empty after trimming white space.
inline bool is_blank(std::string_view text) { return trim_whitespace(text).empty(); }

}  // namespace vurn::platform
