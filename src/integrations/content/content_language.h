#pragma once
// The output-language and style constants the content steps share. Only the
// exact code "en" selects English; every other code takes the Chinese forms.

#include <cstddef>
#include <string_view>

namespace vurn::integrations::content {

// The speaking rules every spoken summary prompt starts with.
extern const std::string_view SPEECH_STYLE_RULES;
// The output-language instructions of the summary prompts.
extern const std::string_view OUTPUT_LANGUAGE_EN;
extern const std::string_view OUTPUT_LANGUAGE_ZH;

// OUTPUT_LANGUAGE_EN for exactly "en", else OUTPUT_LANGUAGE_ZH.
std::string_view output_language_line(std::string_view output_language);

// "English" or "Chinese", as the prompts name the target language.
std::string_view language_name(std::string_view output_language);
// The length a spoken summary aims for, in characters: 500 or 180.
std::size_t spoken_target(std::string_view output_language);
// The prompt sentence of a summary style ("detailed", "concise"; exact case),
// starting with a blank; empty for any other style.
std::string_view style_line(std::string_view style);

}  // namespace vurn::integrations::content
