#pragma once
// The shared pieces of every AI summary that is spoken: the system prompt
// that asks for a spoken summary of events of given kinds, the removal of a
// provenance opener models put in front of a summary, and the length gate a
// spoken summary must pass. Pure functions; any thread.

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "domain/mail_policy/review_sentence.h"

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

// The sentence that reads out one mail of a review (pure, in the domain so
// that the review store can render its summaries).
using domain::mail_policy::header_only_summary;

}  // namespace vurn::integrations
