#pragma once
// The permission, camera and device actions: get_permissions,
// get_camera_devices, get_output_devices, start_camera_preview,
// get_camera_frame and stop_camera_preview. Camera, permission and device
// work runs on the blocking pool; the router has checked the preview lease
// of the frame and stop actions before they run.

#include "app/router/dispatcher.h"

namespace vurn::app::actions {

inline constexpr const char* kVerificationRunningText = "身份核验正在进行，请稍后开启预览";
inline constexpr const char* kLockedPreviewStoppedText = "电脑已锁屏，摄像头预览已停止";

void add_camera_actions(router::ActionTable& table);

}  // namespace vurn::app::actions
