/*
 * Turns the receipt rules into two checks, one for a signal's fields and one for its text. Each
 * check fails with one fixed message, so the caller learns that the delivery was refused but not
 * which rule refused it.
 */
#include "domain/agent/delivery_check.h"

#include <algorithm>

#include "domain/agent/label.h"
#include "domain/content/utf8_text.h"
#include "domain/text/white_space.h"
#include "domain/uuid_text.h"

namespace vurn::domain::agent {
bool is_agent_digest(std::string_view text) {
  return text.size() == 64 && std::ranges::all_of(text, [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
         });
}

Result<void> verify_agent_signal(const model::Signal& signal, std::int64_t now_ms) {
  const bool digests = is_agent_digest(signal.project_id) && is_agent_digest(signal.session) &&
                       is_agent_digest(signal.event_id) && (!signal.turn || is_agent_digest(*signal.turn));
  const bool terminal = !signal.terminal || is_uuid_text(*signal.terminal);
  // The bounds come from the receiver's clock, far from the ends of the range.
  const bool timely = signal.occurred_at >= now_ms - kSignalMaxAgeMs && signal.occurred_at <= now_ms + kSignalMaxLeadMs;
  // With now_ms at 1000000, an occurred_at from 880000 to 1005000 passes, both ends included.
  if (!digests || !valid_agent_label(signal.project) || !terminal || !timely) {
    return fail(kInvalidAgentSignalText);
  }
  return {};
}

Result<void> verify_agent_text(Kind kind, const std::optional<std::string>& text) {
  // Kinds other than report must come with no text at all: an empty string that is present fails
  // too.
  if (kind != Kind::report) {
    if (text) return fail(kInvalidAgentMessageText);
    return {};
  }
  if (!text || text::is_blank(*text) || content::char_count(*text) > kAgentTextMaxCharacters) {
    return fail(kInvalidAgentMessageText);
  }
  return {};
}

}  // namespace vurn::domain::agent
