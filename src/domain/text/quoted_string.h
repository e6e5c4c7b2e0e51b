#pragma once
// The double-quoted string that JSON and TOML share: a backslash before '"'
// and '\', the short escapes \b \t \n \f \r, and \u00XX for the other control
// characters. The two differ only in the case of the hex digits and in
// whether DEL (0x7f) is escaped. Pure.

#include <string>
#include <string_view>

namespace vurn::domain::text {

struct QuoteRules {
  const char* hex_digits;  // the sixteen digits of \u00XX
  bool escape_delete;
};

inline constexpr QuoteRules kJsonQuoting{"0123456789abcdef", false};
inline constexpr QuoteRules kTomlQuoting{"0123456789ABCDEF", true};

// Appends `text` to `out` between double quotes, escaped by `rules`.
void append_quoted(std::string& out, std::string_view text, const QuoteRules& rules);

}  // namespace vurn::domain::text
