#pragma once
// The presence and identity actions: presence_action (the camera checks,
// forgetting and reloading the owner's face profile, the settings panes and
// the access requests) and unlock_history_face. Camera and profile work runs
// on the blocking pool; the delivery mutex is never held across it.

#include <memory>
#include <string_view>

#include "app/actions/history_actions.h"
#include "app/router/dispatcher.h"
#include "domain/error.h"
#include "platform/system_state.h"

namespace vurn::app::actions {

inline constexpr const char* kUnknownPresenceActionText = "未知身份操作";
inline constexpr const char* kFaceUnlockFailedText = "未完成本人识别，请重试或使用密码";
inline constexpr const char* kProfileForgottenReason = "身份档案已删除";
inline constexpr const char* kProfileRestoredReason = "档案访问已恢复，等待本人核验";
inline constexpr const char* kUnknownPaneText = "Unknown Windows settings pane";
inline constexpr const char* kCouldNotOpenSettingsText = "Could not open Windows Settings";

// What the presence actions read of the world.
struct PresenceWorld {
  HistoryWorld history;
  // The session readings of the camera check; null: this machine's.
  std::shared_ptr<const platform::SystemState> system;
};

// Opens the GNOME Settings panel nearest to a pane name; without GNOME
// Settings a known name fails with "Could not open Windows Settings"
// ("camera" resets the camera permission state first).
Result<void> open_windows_settings(std::string_view pane);

void add_presence_actions(router::ActionTable& table, PresenceWorld world = {});

}  // namespace vurn::app::actions
