#pragma once
// The checks a settings record passes before it is stored or used. Each
// returns nothing when the value may be saved, else the user's text; texts
// name the rule, never the value. Pure functions; any thread.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "domain/model/agent.h"

namespace vurn::domain::model {

// At most 100 rules, each with a 64-digit hexadecimal project id of its own
// and an alias that is empty or a valid project alias; else
// "Invalid agent project preferences".
std::optional<std::string> validate_agent_preferences(const Preferences& agents);
std::optional<std::string> validate_agent_rules(const std::vector<ProjectRule>& rules);

// A non-blank alias of at most 48 characters without control or
// bidirectional formatting characters, "/" or "\".
bool valid_project_alias(std::string_view alias);

// True when `text` is one of the fixed texts a settings check refuses with.
bool is_settings_refusal_text(std::string_view text);

struct Settings;

// A setting by its key in config.toml ("summary.base_url") and the text it
// is refused with.
struct RefusedSetting {
  std::string_view key;
  std::string text;
};

// The first service URL of `settings` that Settings::validate refuses, in
// its order of checks, if any.
std::optional<RefusedSetting> refused_service_url(const Settings& settings);

// The ids of the registered speech providers: "minimax", "openai", "system".
bool known_speech_provider(std::string_view id);

}  // namespace vurn::domain::model
