#pragma once
// The guard that keeps a verification code of a message out of a summary
// written from it.

#include <optional>
#include <string>
#include <string_view>

namespace vurn::domain::mail_policy {

inline constexpr std::string_view kSummaryCodeNotice = "摘要包含验证码，未播报；请重试整理";

// kSummaryCodeNotice when `summary` repeats a token of the message (its
// subject, a line break and its body) that the code rules take for a
// verification code there; otherwise nothing.
std::optional<std::string> summary_verification_notice(std::string_view subject, std::string_view body,
                                                       std::string_view summary);

}  // namespace vurn::domain::mail_policy
