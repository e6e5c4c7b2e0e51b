/*
 * Builds the settings that take effect and a fingerprint of how they came about. The fingerprint
 * calls the same overlay that callers use, then hashes the stored form, the overlaid form and the
 * raw override variables together. Nothing is written here; the caller stores the text and
 * compares it.
 */
#include "storage/stores/settings/effective.h"

#include "domain/json/value.h"
#include "domain/operation/fingerprint.h"
#include "storage/config/config_store.h"
#include "storage/config/environment.h"
#include "storage/config/settings_overrides.h"

namespace vurn::storage::db_settings {

namespace json = domain::json;
using domain::model::Settings;

namespace {

// The key is erased from the JSON copy only, so a stored change of that URL alone leaves the
// fingerprint as it was.
json::Value without_calendar_url(const Settings& settings) {
  json::Value value = settings.to_json_value();
  if (value.is_object()) value.as_object().erase("calendar_ics_url");
  return value;
}

}  // namespace

Settings effective_settings(const Settings& stored, const Environment* env) {
  Settings effective = stored;
  apply_env_overrides(effective, env);
  return effective;
}

std::string effective_settings_fingerprint(const Settings& stored, const ConfigStore* store) {
  const Environment* env = store != nullptr ? store->environment().get() : nullptr;
  json::Array variables;
  variables.reserve(kEnvOverrides.size());
  for (const EnvOverride& row : kEnvOverrides) {
    // An unset variable is recorded as null and a set one as its text, so setting a variable to
    // the value already stored still changes the fingerprint.
    std::optional<std::string> raw = env != nullptr ? env->get(row.variable) : std::nullopt;
    variables.push_back(json::Value(json::Array{json::Value(std::string(row.variable)),
                                                raw ? json::Value(std::move(*raw)) : json::Value()}));
  }
  json::Array parts{without_calendar_url(stored), without_calendar_url(effective_settings(stored, env)),
                    json::Value(std::move(variables))};
  return domain::operation::config_fingerprint(kEffectiveSettingsLabel, json::Value(std::move(parts)));
}

}  // namespace vurn::storage::db_settings
