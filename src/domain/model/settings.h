#pragma once
// Settings: the user's settings, one record of 39 fields with sub-records for
// coding agents, speech, the AI summary service, the local HTTP listener and
// hot keys. Read leniently (every key optional, unknown keys skipped, values
// type-checked only), checked by validate() before it is saved.
// Plain value; copies are deep. The functions are pure; any thread.
//
//   auto s = Settings::deserialize(text);        // or a json::Value
//   if (auto problem = s->validate()) refuse(*problem);
//   store(json::to_text(s->to_json_value()));

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "domain/error.h"
#include "domain/json/record.h"
#include "domain/model/agent.h"
#include "domain/model/caption_mode.h"
#include "domain/model/settings_field.h"
#include "domain/model/settings_server.h"
#include "domain/model/settings_shortcuts.h"
#include "domain/model/settings_speech.h"
#include "domain/model/settings_summary.h"

namespace vurn::domain::model {

// The initialisers are the defaults. Text fields with a fixed set of
// spellings are held as text so that a stored unknown spelling survives
// reading; validate() refuses it.
struct Settings {
  Preferences agents;
  std::string output_language = "zh";  // "zh" or "en"
  std::string theme = "system";        // "dark", "light" or "system"
  std::string salutation = "\u5148\u751F";
  bool show_in_dock = true;
  SpeechSettings speech = SpeechSettings::defaults();
  SummarySettings summary;
  ServerSettings server;
  bool notifications_enabled = false;
  bool presence_enabled = true;
  bool camera_assist_enabled = false;
  bool muted = false;
  std::optional<std::int64_t> muted_until;  // Unix milliseconds
  ShortcutSettings shortcuts = ShortcutSettings::defaults();
  bool paused = false;
  bool quiet = false;
  bool quiet_schedule_enabled = false;
  std::string quiet_start = "23:00";  // HH:MM
  std::string quiet_end = "08:00";
  bool pause_during_meetings = true;
  bool pause_during_camera = true;
  bool respect_system_focus = false;
  bool require_headphones = false;
  bool calendar_enabled = false;
  std::string calendar_ics_url;  // legacy; the link now lives in a credential
  bool calendar_meeting_guard = true;
  std::uint32_t calendar_pre_meeting_minutes = 5;  // 0: no reminder
  bool morning_briefing_enabled = false;
  std::uint32_t retention_days = 7;
  std::uint64_t merge_window_seconds = 5;
  std::uint64_t idle_seconds = 120;
  std::uint64_t identity_ttl_seconds = 300;
  std::uint64_t away_poll_seconds = 60;
  bool duck_other_audio = false;
  CaptionModeText caption_mode = CaptionMode::always;
  std::string output_device = "default";
  std::string camera_device_id = "default";
  bool onboarding_completed = false;
  bool autostart = false;

  static Settings defaults() { return {}; }

  // Reads JSON text, a JSON value (or a converted settings table of
  // config.toml): an object or the array of the fields in order.
  static Result<Settings> deserialize(std::string_view text);
  static Result<Settings> deserialize(const char* text) {
    return deserialize(std::string_view(text));
  }
  static Result<Settings> deserialize(const std::string& text) {
    return deserialize(std::string_view(text));
  }
  static Result<Settings> deserialize(const json::Value& value);

  // The plain JSON value: keys in byte order, floats widened to 64 bits.
  json::Value serialize() const;
  // The canonical JSON value that is stored and sent: both language
  // profiles present, speeds rounded to two decimals, the volume to one.
  json::Value to_json_value() const;

  // Nothing when every check passes, else the text of the first that fails.
  std::optional<std::string> validate() const;

  friend bool operator==(const Settings&, const Settings&) = default;
};

// The field number of `key` (0 to 38), or 39 for any other key.
std::size_t settings_field_index(std::string_view key);

}  // namespace vurn::domain::model

template <>
struct vurn::domain::json::Record<vurn::domain::model::Settings> : RecordDefaults {
  using T = vurn::domain::model::Settings;
  static constexpr std::string_view name = "Settings";
  static constexpr bool all_defaulted = true;
  static constexpr auto fields = std::tuple{
      field("agents", &T::agents),
      field("output_language", &T::output_language),
      field("theme", &T::theme),
      field("salutation", &T::salutation),
      field("show_in_dock", &T::show_in_dock),
      field("speech", &T::speech),
      field("summary", &T::summary),
      field("server", &T::server),
      field("notifications_enabled", &T::notifications_enabled),
      field("presence_enabled", &T::presence_enabled),
      field("camera_assist_enabled", &T::camera_assist_enabled),
      field("muted", &T::muted),
      field("muted_until", &T::muted_until),
      field("shortcuts", &T::shortcuts),
      field("paused", &T::paused),
      field("quiet", &T::quiet),
      field("quiet_schedule_enabled", &T::quiet_schedule_enabled),
      field("quiet_start", &T::quiet_start),
      field("quiet_end", &T::quiet_end),
      field("pause_during_meetings", &T::pause_during_meetings),
      field("pause_during_camera", &T::pause_during_camera),
      field("respect_system_focus", &T::respect_system_focus),
      field("require_headphones", &T::require_headphones),
      field("calendar_enabled", &T::calendar_enabled),
      field("calendar_ics_url", &T::calendar_ics_url, Presence::kDefaulted,
            WriteRule::kSkipIfEmpty),
      field("calendar_meeting_guard", &T::calendar_meeting_guard),
      field("calendar_pre_meeting_minutes", &T::calendar_pre_meeting_minutes),
      field("morning_briefing_enabled", &T::morning_briefing_enabled),
      field("retention_days", &T::retention_days),
      field("merge_window_seconds", &T::merge_window_seconds),
      field("idle_seconds", &T::idle_seconds),
      field("identity_ttl_seconds", &T::identity_ttl_seconds),
      field("away_poll_seconds", &T::away_poll_seconds),
      field("duck_other_audio", &T::duck_other_audio),
      field("caption_mode", &T::caption_mode),
      field("output_device", &T::output_device),
      field("camera_device_id", &T::camera_device_id),
      field("onboarding_completed", &T::onboarding_completed),
      field("autostart", &T::autostart),
  };
};
