#pragma once
// The health report: the readiness summary of the running service, built
// from the host's status, the core's runtime state and the settings. The
// caller reads its inputs under the locks that guard them; building the
// report takes no lock and never fails.

#include <map>
#include <optional>
#include <string>

#include "app/core/presence/camera_permission.h"
#include "domain/json/value.h"

namespace vurn::app::health {

namespace json = domain::json;

struct HealthInputs {
  // The host's status object; its booleans native_shell_enabled, tray_ready,
  // shortcuts_ready and installed are read, the whole object copied.
  json::Value host_status;
  // From the runtime state.
  // "tray", "shortcuts" -> the problem's text
  std::map<std::string, std::string> unavailable_components;
  bool api_running = false;
  std::optional<std::string> api_error;
  core::CameraPermissionText camera_permission;
  std::optional<std::string> identity_storage_error;
  json::Value notification_status;
  json::Value sms_status;
  bool stopping = false;
  // Set when no login session of the user is followed (texts cannot be
  // spoken): said under "session" among the reasons.
  std::optional<std::string> session_problem;
  // From the settings.
  bool server_enabled = false;
  bool camera_assist_enabled = false;
  bool notifications_enabled = false;
  bool workers_enabled = false;
  bool sms_source_enabled = false;  // an enabled source of kind "sms" exists
};

json::Value health_report(const HealthInputs& inputs);

// For each capability of `report` (the report of `inputs`) that makes its
// state "degraded", what keeps it from "ready", in words: the problem the
// host reported, the local API's error, the camera's permission or the
// collector's status; "Starting" for one still coming up.
json::Value degraded_reasons(const HealthInputs& inputs, const json::Value& report);

}  // namespace vurn::app::health
