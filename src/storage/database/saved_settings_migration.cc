/*
 * Works on one in-memory copy of the settings: parse, fold the old switches into `muted`, fill the
 * gaps, write out. Members not named here keep their values, and a second pass over the result
 * changes nothing.
 */
#include "storage/database/saved_settings_migration.h"

#include "domain/json/record.h"
#include "domain/json/text_writer.h"
#include "domain/json/value.h"

namespace vurn::storage {

namespace json = domain::json;

namespace {

// True only for the JSON boolean true; members of another type count as absent.
bool is_true(const json::Value& object, std::string_view key) {
  const json::Value* member = object.find(key);
  return member && member->is_bool() && member->as_bool();
}

void set_if_missing(json::Value& object, std::string_view key, json::Value value) {
  if (!object.find(key)) object.set(std::string(key), std::move(value));
}

}  // namespace

Result<std::string> migrate_saved_settings(std::string_view saved) {
  auto parsed = json::parse(saved);
  if (!parsed) return std::unexpected(parsed.error());
  json::Value settings = std::move(*parsed);
  if (!settings.is_object()) return fail("Saved settings must be an object");

  // Read before the writes below clear two of the three. {"paused":true,"muted":false} gives true,
  // while "quiet":1 counts as false.
  const bool muted = is_true(settings, "paused") || is_true(settings, "quiet") || is_true(settings, "muted");
  settings.set("muted", muted);
  settings.set("paused", false);
  settings.set("quiet", false);
  // Presence alone decides from here on: a member that is found stays, whatever its type.
  set_if_missing(settings, "presence_enabled", true);
  set_if_missing(settings, "camera_assist_enabled", false);
  set_if_missing(settings, "shortcuts", json::Object{{"check_and_speak", nullptr}, {"toggle_mute", nullptr}});
  return json::to_text(settings);
}

}  // namespace vurn::storage
