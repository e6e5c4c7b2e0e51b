/*
 * Copies into the mirror the settings and delivery fields that status answers need, each function
 * filling its own part and leaving the rest alone. Neither takes a lock, so the caller must guard
 * both the mirror and the object it copies from.
 */
#include "app/core/status_mirror.h"

namespace vurn::app::core {

void mirror_settings(StatusMirror& mirror, const domain::model::Settings& settings) {
  mirror.settings_muted = settings.muted;
  mirror.muted_until = settings.muted_until;
  mirror.server_enabled = settings.server.enabled;
  mirror.camera_assist_enabled = settings.camera_assist_enabled;
  mirror.notifications_enabled = settings.notifications_enabled;
}

// The mute copied here is the output flag, kept apart from the stored mute setting.
void mirror_delivery(StatusMirror& mirror, const DeliveryState& state) {
  mirror.output_muted = state.presence.output_muted;
  mirror.paused = state.paused;
  mirror.player_status = state.player.status;
  mirror.unavailable_components = state.unavailable_components;
  mirror.api_running = state.api_running;
  mirror.api_error = state.api_error;
  mirror.camera_permission = state.presence.camera_permission;
  mirror.identity_storage_error = state.presence.identity_storage_error;
  // Most releases change neither status: compare before copying.
  if (!(mirror.notification_status == state.notification_status)) mirror.notification_status = state.notification_status;
  if (!(mirror.sms_status == state.sms_status)) mirror.sms_status = state.sms_status;
  mirror.stopping = state.stopping;
}

}  // namespace vurn::app::core
