#pragma once
// The camera selection: "default" becomes the camera saved in
// camera-default.json (in the local application data folder's
// "com.telvaro.vurn.release"), else the system's default device, which is
// then saved so later uses keep to it. One process-wide lock serialises
// every resolution of "default" and every reset. Callers run on blocking
// threads: a resolution may wait for the camera worker's device list.

#include <string>

#include "domain/error.h"
#include "domain/json/value.h"

namespace vurn::platform::camera {

inline constexpr const char* kInvalidSavedCameraText = "Saved camera selection is invalid; select a camera again";

Result<std::string> camera_settings_path();
// The identifier to use for `requested` (anything but "default" unchanged).
Result<std::string> resolve_camera_selection(const std::string& requested);
// Deletes the saved choice; a missing file is success.
Result<void> reset_camera_selection();
// Resolves `requested` and starts the worker's preview of it: the open
// result with its "session_id".
Result<domain::json::Value> start_selected_camera_preview(const std::string& requested);

}  // namespace vurn::platform::camera
