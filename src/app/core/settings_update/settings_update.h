#pragma once
// The one way the running service changes its settings: a JSON patch is
// checked against the settings revision and the VURN_ overrides, merged into
// the stored settings, validated, stored and then applied to the running
// service (mute, shortcuts, autostart, translations, calendar, delivery,
// presence). A mute in the patch takes effect before anything is checked and
// stays even when the patch is refused.
//
//   auto saved = co_await update_settings(*core, patch, context.expected_revision);
//   auto cleared = co_await set_mute_state(*core, json::Value(json::Object{{"muted_until", nullptr}}));
//
// Lock order: the settings-change lock (`config_lock`), the settings write
// lock, the delivery mutex, the output-mute flag (`muted`). Callers hold none
// of them.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>

#include <boost/asio/awaitable.hpp>

#include "app/core/delivery/delivery_service.h"
#include "app/core/host_hooks.h"
#include "app/core/refresh_service.h"
#include "app/core/settings_service.h"
#include "app/playback/audio_worker.h"
#include "app/playback/player_context.h"
#include "domain/error.h"
#include "domain/json/value.h"
#include "domain/model/settings.h"
#include "runtime/clock.h"
#include "storage/database/database.h"

namespace vurn::storage {
class Environment;
}

namespace vurn::app::core {

class AppCore;

inline constexpr const char* kSettingsPatchNotObjectText = "Settings patch must be a JSON object";
inline constexpr const char* kOriginalEndpointChangedText =
    "Original MiniMax endpoint differs from the active configuration";
inline constexpr const char* kMinimaxRetestText = "MiniMax settings changed. Test the selected site again.";
inline constexpr const char* kDeliveryRulesChangedText = "播报规则已改变，等待条件满足";
inline constexpr const char* kPresenceSettingsChangedText = "在场检测设置已更改";

// The core's services a settings change reads and brings in line: the
// settings, the delivery state and player, the refresh wake-ups, the host's
// shortcuts and autostart, the database, the environment overrides and the
// stopping flag. It holds references only: the core must outlive every copy
// (callers hold a shared reference to it).
struct SettingsUpdateServices {
  // The core's own services; implicit, so that the core converts where the
  // services are asked for (made beside the core, in app_core.cc).
  SettingsUpdateServices(AppCore& core);  // NOLINT: implicit

  storage::Database& db;
  SettingsService& settings;
  DeliveryService& delivery;
  RefreshService& refresh;
  playback::AudioWorker& audio;  // the delivery player
  const std::shared_ptr<HostHooks>& host;  // may be null
  const std::shared_ptr<storage::Environment>& environment_config;
  const std::atomic<bool>& stopping;

  const runtime::Clock& clock() const { return *db.clock(); }
  const std::shared_ptr<storage::Environment>& environment() const { return environment_config; }
  bool is_stopping() const { return stopping.load(); }
  void notify_changed() const { delivery.notify_changed(); }
  playback::PlayerContext player() const { return {delivery, audio, settings, db, stopping}; }
};

// The settings as clients are shown them: the JSON form without the legacy
// "calendar_ics_url".
domain::json::Value public_settings_value(const domain::model::Settings& settings);

// Folds the legacy `paused` and `quiet` switches into `muted` (only when the
// patch has no `muted`) and sets both to false. Non-objects pass unchanged.
domain::json::Value mute_pause_quiet_state(domain::json::Value patch);

// Records the requested mute in the output-mute flag; muting also silences
// the audio worker at once. Unmuting leaves the audio to the settings update.
void set_muted(SettingsUpdateServices core, bool muted);
// After a mute: the delivery state becomes muted (dropping the released jobs
// and a pending check), the job the player held goes back to the queue with
// kDeliveryRulesChangedText, and the workers are woken.
boost::asio::awaitable<void> mark_delivery_muted(SettingsUpdateServices core);

// Derives the new settings from the patch, stores them under
// `expected_revision` (none skips the check) and brings the running service
// in line. Answers the settings in force (the stored ones with the overrides
// applied). A failure after the save is still answered as the failure.
boost::asio::awaitable<Result<domain::model::Settings>> apply_settings_patch(
    SettingsUpdateServices core, domain::json::Value patch, std::optional<std::uint64_t> expected_revision);

// The entry point of the clients' settings changes: the revision check under
// the settings-change lock, the early mute, then apply_settings_patch.
boost::asio::awaitable<Result<domain::model::Settings>> update_settings(
    SettingsUpdateServices core, domain::json::Value patch, std::optional<std::uint64_t> expected_revision);

// The service's own mute changes (tray, shortcuts, the delivery pass clearing
// a passed `muted_until`): update_settings without a client revision.
boost::asio::awaitable<Result<domain::model::Settings>> set_mute_state(SettingsUpdateServices core,
                                                                       domain::json::Value patch);

// Silences for `minutes` (fewer than two count as one): the output stops at
// once and the permanent mute gives way to `muted_until`.
boost::asio::awaitable<Result<void>> mute_for_minutes(SettingsUpdateServices core, std::int64_t minutes);

}  // namespace vurn::app::core
