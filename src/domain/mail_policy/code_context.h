#pragma once
// Whether a token of a mail is presented to the reader as a verification
// code, judged from the words around it. Pure functions on UTF-8 text and
// byte offsets; `start` and `start + length` must lie on character
// boundaries (tokens from code_token_scan always do).

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace vurn::domain::mail_policy {

// Looks at most 90 characters to each side of the token: a keyword before it
// (with nothing code-like or only an alternative code in between) or right
// after it, and no order, invoice or tracking label naming it instead.
bool has_code_context(std::string_view text, std::size_t start, std::size_t length);

// The stricter test: a keyword stands right next to the token, anywhere in
// the text before or after it.
bool has_adjacent_code_keyword(std::string_view text, std::size_t start, std::size_t length);

// The first entry of VERIFICATION_KEYWORDS, in table order, that the text
// holds, as the text writes it.
std::optional<std::string> find_code_keyword(std::string_view text);

}  // namespace vurn::domain::mail_policy
