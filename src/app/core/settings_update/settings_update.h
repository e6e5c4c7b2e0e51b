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

#include <cstdint>
#include <optional>

#include <boost/asio/awaitable.hpp>

#include "app/core/app_core.h"
#include "domain/error.h"
#include "domain/json/value.h"
#include "domain/model/settings.h"

namespace vurn::app::core {

inline constexpr const char* kSettingsPatchNotObjectText = "Settings patch must be a JSON object";
inline constexpr const char* kOriginalEndpointChangedText =
    "Original MiniMax endpoint differs from the active configuration";
inline constexpr const char* kMinimaxRetestText = "MiniMax settings changed. Test the selected site again.";
inline constexpr const char* kDeliveryRulesChangedText = "播报规则已改变，等待条件满足";
inline constexpr const char* kPresenceSettingsChangedText = "在场检测设置已更改";

// The settings as clients are shown them: the JSON form without the legacy
// "calendar_ics_url".
domain::json::Value public_settings_value(const domain::model::Settings& settings);

// Folds the legacy `paused` and `quiet` switches into `muted` (only when the
// patch has no `muted`) and sets both to false. Non-objects pass unchanged.
domain::json::Value mute_pause_quiet_state(domain::json::Value patch);

// Records the requested mute in the output-mute flag; muting also silences
// the audio worker at once. Unmuting leaves the audio to the settings update.
void set_muted(AppCore& core, bool muted);
// After a mute: the delivery state becomes muted (dropping the released jobs
// and a pending check), the job the player held goes back to the queue with
// kDeliveryRulesChangedText, and the workers are woken.
boost::asio::awaitable<void> mark_delivery_muted(AppCore& core);

// Derives the new settings from the patch, stores them under
// `expected_revision` (none skips the check) and brings the running service
// in line. Answers the settings in force (the stored ones with the overrides
// applied). A failure after the save is still answered as the failure.
boost::asio::awaitable<Result<domain::model::Settings>> apply_settings_patch(
    AppCore& core, domain::json::Value patch, std::optional<std::uint64_t> expected_revision);

// The entry point of the clients' settings changes: the revision check under
// the settings-change lock, the early mute, then apply_settings_patch.
boost::asio::awaitable<Result<domain::model::Settings>> update_settings(
    AppCore& core, domain::json::Value patch, std::optional<std::uint64_t> expected_revision);

// The service's own mute changes (tray, shortcuts, the delivery pass clearing
// a passed `muted_until`): update_settings without a client revision.
boost::asio::awaitable<Result<domain::model::Settings>> set_mute_state(AppCore& core, domain::json::Value patch);

// Silences for `minutes` (fewer than two count as one): the output stops at
// once and the permanent mute gives way to `muted_until`.
boost::asio::awaitable<Result<void>> mute_for_minutes(AppCore& core, std::int64_t minutes);

}  // namespace vurn::app::core
