#pragma once
// Summary compression: a draft longer than the spoken target is asked once to
// be shortened for listening. The shorter text is taken only when it keeps
// every number of the draft and its negations and conditions.

#include <string>
#include <string_view>

namespace vurn::integrations::content {

// The candidate states the reference's numbers (no more, no fewer) and, when
// the reference negates or sets a condition, still does.
bool preserves_constraints(std::string_view reference, std::string_view candidate);

std::string compression_system_prompt(std::string_view output_language, std::string_view style_line);

}  // namespace vurn::integrations::content
