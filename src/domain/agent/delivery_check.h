#pragma once
// The checks every coding-agent delivery passes before it is stored: the
// signal's digests, label, terminal and time, and the text rule.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "domain/error.h"
#include "domain/model/agent.h"

namespace vurn::domain::agent {

inline constexpr const char* kInvalidAgentSignalText = "Invalid or expired agent signal";
inline constexpr const char* kInvalidAgentMessageText = "Invalid agent message";

// How far a signal's occurred_at may lie before and after the receiver's clock.
inline constexpr std::int64_t kSignalMaxAgeMs = 120000;
inline constexpr std::int64_t kSignalMaxLeadMs = 5000;
inline constexpr std::size_t kAgentTextMaxCharacters = 10000;

// Exactly 64 hexadecimal digits, either case: a digest or id the agents send.
bool is_agent_digest(std::string_view text);

// Succeeds when project_id, session, event_id (and turn, when present) are
// 64 hexadecimal digits, the project is a valid label, the terminal (when
// present) is a UUID text and occurred_at lies within
// [now_ms - 120000, now_ms + 5000]; else kInvalidAgentSignalText.
Result<void> verify_agent_signal(const model::Signal& signal, std::int64_t now_ms);

// A report carries a text with something besides white space and at most
// 10000 characters; every other kind carries none. Else kInvalidAgentMessageText.
Result<void> verify_agent_text(Kind kind, const std::optional<std::string>& text);

}  // namespace vurn::domain::agent
