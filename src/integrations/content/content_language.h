#pragma once
// The output-language and style constants the content steps share. Only the
// exact code "en" selects English; every other code takes the Chinese forms.

#include <cstddef>
#include <string_view>

namespace vurn::integrations::content {

// "English" or "Chinese", as the prompts name the target language.
std::string_view language_name(std::string_view output_language);
// The length a spoken summary aims for, in characters: 500 or 180.
std::size_t spoken_target(std::string_view output_language);
// The prompt sentence of a summary style ("detailed", "concise"; exact case),
// starting with a blank; empty for any other style.
std::string_view style_line(std::string_view style);

}  // namespace vurn::integrations::content
