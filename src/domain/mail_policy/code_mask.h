#pragma once
// Hides the verification codes of a message where it is listed: the tokens
// the summary guard would hold back from speech are shown as a mask.

#include <string>
#include <string_view>
#include <vector>

namespace vurn::domain::mail_policy {

inline constexpr std::string_view kCodeMask = "••••••";

// The distinct code-like tokens of `text` that the code rules take for a
// verification code there, longest first.
std::vector<std::string> verification_code_tokens(std::string_view text);

// `shown` with each of `codes`, where it stands as a whole run of ASCII
// letters and digits, replaced by kCodeMask.
std::string mask_codes(std::string_view shown, const std::vector<std::string>& codes);

}  // namespace vurn::domain::mail_policy
