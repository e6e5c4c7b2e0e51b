#pragma once
// Effective settings: the stored settings with the ten VURN_ override
// variables laid over them, and the fingerprint that lets a start-up notice
// when only the environment changed. Pure functions over the environment's
// current values; any thread.

#include "domain/model/settings.h"

#include <string>

namespace vurn::storage {
class ConfigStore;
class Environment;
}  // namespace vurn::storage

namespace vurn::storage::db_settings {

inline constexpr std::string_view kEffectiveSettingsLabel = "settings.effective";

// A copy of `stored` with the overrides of `env` applied; without an
// environment (database-only configuration) a plain copy.
domain::model::Settings effective_settings(const domain::model::Settings& stored, const Environment* env);

// Fingerprint of [stored form, effective form, [[variable, raw value or
// null], ...]], both forms without "calendar_ics_url". Without a store no
// override applies and every variable counts as unset.
std::string effective_settings_fingerprint(const domain::model::Settings& stored, const ConfigStore* store);

}  // namespace vurn::storage::db_settings
