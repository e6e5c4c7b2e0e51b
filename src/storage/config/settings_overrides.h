#pragma once
// Settings overrides: ten VURN_ variables that replace settings values at run
// time without being stored, with their start-up check, the filter that keeps
// a settings patch from storing an overridden value, the list of active
// overrides, their removal from the environment document, the key-origin
// variables and the pinning of summary keys to their endpoint.
//
// Nothing is cached: every call reads the environment afresh. The functions
// that take an environment pointer treat null as "not yet initialised". No
// text returned here carries a variable's value.

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "domain/error.h"
#include "domain/json/value.h"
#include "domain/model/settings.h"
#include "storage/config/environment.h"

namespace vurn::storage {

// One overridable setting: its variable and the setting's section and key.
struct EnvOverride {
  std::string_view variable;
  std::string_view section;
  std::string_view key;

  // The dotted path that messages show: "speech.base_url".
  std::string field() const;
};

// The fixed override table; every operation walks it in this order.
inline constexpr std::array<EnvOverride, 10> kEnvOverrides = {{
    {"VURN_MINIMAX_BASE_URL", "speech", "base_url"},
    {"VURN_MINIMAX_MODEL", "speech", "model"},
    {"VURN_MINIMAX_VOICE_ID", "speech", "voice_id"},
    {"VURN_MINIMAX_SPEED", "speech", "speed"},
    {"VURN_MINIMAX_PITCH", "speech", "pitch"},
    {"VURN_SUMMARY_BASE_URL", "summary", "base_url"},
    {"VURN_SUMMARY_MODEL", "summary", "model"},
    {"VURN_API_HOST", "server", "host"},
    {"VURN_API_PORT", "server", "port"},
    {"VURN_API_ENABLED", "server", "enabled"},
}};

// The variable as Environment::get finds it; none without an environment.
std::optional<std::string> env_value(const Environment* env, std::string_view name);

// Lays the non-blank override values over `settings` (launch snapshot first,
// then the document). Text rows take the value as given; number rows only a
// value that parses whole; a changed voice, speed or pitch is stored as the
// profile of the output language. Values are not range-checked here.
void apply_env_overrides(domain::model::Settings& settings, const Environment* env);

// The same table with values from the environment document alone.
void apply_document_overrides(domain::model::Settings& settings, const Environment& env);

// Checks the active speed, pitch, port and switch values; the first failure
// names the variable, never its value.
Result<void> validate_env_overrides(const Environment* env);

// Removes from a settings patch each overridden key whose value equals what
// the override gives the default settings; refuses a patch that sets an
// overridden key to anything else. A patch that is not an object passes.
Result<domain::json::Value> strip_overridden_settings(domain::json::Value patch, const Environment* env);

// {"field", "origin" ("process_env", "env_file" or null), "variable"} of an
// active override; none when inactive or without an environment.
std::optional<domain::json::Value> describe_env_override(const EnvOverride& row,
                                                         const Environment* env);
// The descriptions of the active overrides in table order.
domain::json::Array list_env_overrides(const Environment* env);

// Removes an override variable from the environment document; the change
// record lets the caller undo it. Refuses names outside the table and
// variables of the launch snapshot.
Result<EnvChange> remove_env_override(Environment* env, std::string_view name);

// Undoes a change that remove_env_override made: the file first (refused
// when it no longer holds what the removal wrote), then the value in memory.
// "环境文件正在保存" or "环境配置不可用" when a lock was broken; null is
// "not yet initialised".
Result<void> restore_env_change(Environment* env, const EnvChange& change);

// Copies the document's key-origin variables into the settings' credential
// origins (a missing key clears its origin; a key of the launch snapshot
// keeps it). True when a field changed.
bool record_key_origins(domain::model::Settings& settings, const Environment& env);

// The variable recording the origin a key was saved for: "tts_openai",
// "summary" and "summary_fallback" have one, every other credential none.
std::optional<std::string_view> key_origin_variable(std::string_view credential);

// Pins document-held summary keys to the origin of the endpoint they were
// saved for before the summary base-URL override moves the service. Run on
// the stored settings before apply_env_overrides. Never replaces an origin.
void summary_base_url_override(domain::model::Settings& settings, const Environment* env);

// What to do with a legacy calendar link found in the settings.
struct CalendarUrlMigration {
  enum class Kind { keep, drop_setting, move };
  Kind kind = Kind::keep;
  std::string url;  // the cleaned link, for `move`

  friend bool operator==(const CalendarUrlMigration&, const CalendarUrlMigration&) = default;
};

// `provided_by_process`: the calendar variable comes from the launch
// snapshot; `document_value`: the environment document's own value of it.
CalendarUrlMigration plan_calendar_url_migration(std::string_view setting_url,
                                                 bool provided_by_process,
                                                 const std::optional<std::string>& document_value);

}  // namespace vurn::storage
