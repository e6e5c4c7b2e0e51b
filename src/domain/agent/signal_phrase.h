#pragma once
// The spoken phrase of a coding-agent signal that carries no text of its own,
// e.g. "Codex · 3fa9c2 needs your attention." or "Claude Code · shop，请求你的授权。".

#include <optional>
#include <string>
#include <string_view>

#include "domain/model/agent.h"

namespace vurn::domain::agent {

// The rule that governs a project: the first whose project_id equals
// `project_id` byte for byte; null when none does. Points into `preferences`.
const model::ProjectRule* governing_rule(const model::Preferences& preferences,
                                         std::string_view project_id);

// The phrase for `signal`, in English or else Chinese; none when the kind has
// no phrase, "finished" is not announced, or the rule (null: none) silences
// it. `signal` must have passed the receipt check (project_id of 64 digits).
std::optional<std::string> agent_signal_phrase(const model::Signal& signal,
                                               const model::Preferences& preferences,
                                               const model::ProjectRule* rule, bool english);

}  // namespace vurn::domain::agent
