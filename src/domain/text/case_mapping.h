#pragma once
// Lower-casing of UTF-8 text: the byte-preserving ASCII form and the full
// Unicode mapping.

#include <string>
#include <string_view>

namespace vurn::domain::text {

// Only 'A' to 'Z' change, so every byte keeps its offset.
std::string ascii_lowercase(std::string_view text);

// Whether ascii_lowercase(text) holds `needle`, without building it: the
// text is lowered only where a match's first and last bytes are found.
bool ascii_lowercase_holds(std::string_view text, std::string_view needle);

// Only 'a' to 'z' change.
std::string ascii_uppercase(std::string_view text);

// Equal once 'A' to 'Z' are lowered on both sides.
bool ascii_iequals(std::string_view a, std::string_view b);

// The full Unicode lowercase mapping (root locale); lengths may change.
std::string unicode_lowercase(std::string_view text);

}  // namespace vurn::domain::text
