#pragma once
// The shared pieces of every AI summary that is spoken: the system prompt
// that asks for a spoken summary of events of given kinds, the removal of a
// provenance opener models put in front of a summary, and the length gate a
// spoken summary must pass. Pure functions; any thread.

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace vurn::integrations {

inline constexpr std::size_t kSpokenSummaryMaxChars = 1200;
inline constexpr const char* kSummaryNeedsTrimmingText = "摘要需要精简或分段，原始消息已保留";

// The speaking rules, one rule per distinct kind (mail, sms, notification,
// webhook, then any other text as the unknown kind; exact case), the JSON
// answer clause and, with `account_for_every_event`, the rule to list every
// event id once.
std::string spoken_summary_prompt(std::span<const std::string> kinds, bool account_for_every_event);

// The trimmed text without one leading stock phrase of provenance and the
// separators after it; unchanged when nothing would remain.
std::string strip_summary_preamble(std::string_view text);

// None when the text may be spoken: not blank and at most 1200 characters
// (counted untrimmed); else kSummaryNeedsTrimmingText.
std::optional<std::string> summary_needs_trimming(std::string_view text);

// The sentence that reads out one mail of a review: "In a historical email
// dated YYYY-MM-DD, " (or "在YYYY-MM-DD的历史邮件中，") and the mail's spoken
// intro of sender and summary, with a closing note when only the headers
// were read. The date comes from an RFC 2822 or RFC 3339 date text, in its
// own offset; without one the date part is left out ("此前" in Chinese).
std::string header_only_summary(std::string_view language, std::string_view sender, std::string_view summary,
                                bool body_unavailable, std::string_view mail_date);

}  // namespace vurn::integrations
