#pragma once
// Finds the calls of ui_text in C++ source whose text argument is a string
// literal, for the check that the catalogue covers the code.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace vurn::domain::ui_language {

struct UiTextCall {
  std::string text;  // the literal's value, adjacent literals joined
  std::size_t line = 0;
};

// Comments are skipped; a call whose second argument is anything but string
// literals is not reported.
std::vector<UiTextCall> ui_text_calls(std::string_view source);

}  // namespace vurn::domain::ui_language
