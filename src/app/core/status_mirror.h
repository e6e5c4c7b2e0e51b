#pragma once
// StatusMirror: what health and service status answer from, so that they
// wait for no lock that a database call may be holding. The settings part is
// copied each time a settings writer lets go, the delivery part each time a
// holder of the delivery mutex lets go (its release hook), and the sources
// part after each source write. Guarded by a plain mutex held only to copy.

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "app/core/delivery/delivery_state.h"
#include "domain/json/value.h"
#include "domain/model/settings.h"

namespace vurn::app::core {

struct StatusMirror {
  // From the settings.
  bool settings_muted = false;
  std::optional<std::int64_t> muted_until;  // Unix ms
  bool server_enabled = false;
  bool camera_assist_enabled = false;
  bool notifications_enabled = false;
  // From the delivery state.
  bool output_muted = false;
  bool paused = false;
  std::string player_status;
  std::map<std::string, std::string> unavailable_components;  // name -> its problem
  bool api_running = false;
  std::optional<std::string> api_error;
  CameraPermissionText camera_permission;
  std::optional<std::string> identity_storage_error;
  domain::json::Value notification_status;
  domain::json::Value sms_status;
  bool stopping = false;
  // From the sources: an enabled source of kind "sms" exists.
  bool sms_source_enabled = false;
};

void mirror_settings(StatusMirror& mirror, const domain::model::Settings& settings);
void mirror_delivery(StatusMirror& mirror, const DeliveryState& state);

}  // namespace vurn::app::core
