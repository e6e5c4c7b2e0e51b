#pragma once
// The user actions that change the configuration: the mute switch, a
// settings patch (waiting, when it moves the local HTTP listener, until the
// listener serves the new address), the removal of a VURN_ override from the
// environment document, the adoption of a theme a client kept from an older
// version, and saving or removing a credential.

#include <chrono>
#include <cstdint>
#include <functional>

#include <boost/asio/awaitable.hpp>

#include "app/router/dispatcher.h"
#include "domain/error.h"
#include "domain/model/settings.h"

namespace vurn::app::actions {

inline constexpr const char* kListenerNotReadyPrefix = "设置已保存，但监听尚未生效：";
inline constexpr const char* kListenerWaitTimedOutText = "切换等待超时，请重新检测连接状态";
inline constexpr const char* kInvalidThemeText = "外观设置无效";
inline constexpr const char* kThemeRevisionRequiredText =
    "CONFIGURATION_CONFLICT: Read settings before adopting a legacy theme";
inline constexpr const char* kLegacyCredentialsKeptText = "开发版仍使用原有凭据存储";
inline constexpr const char* kOverrideRevisionRequiredText =
    "CONFIGURATION_CONFLICT: Read settings before changing an override";
inline constexpr const char* kOverrideRollbackFailedText = "Override rollback failed; restart and inspect configuration";

// Brings the running service in line with the stored settings once an
// override is gone (by default apply_settings_patch with an empty patch
// under the client's revision); tests put a failing one in its place.
using SettingsReapply = std::function<boost::asio::awaitable<Result<domain::model::Settings>>(
    core::AppCore& core, std::uint64_t expected_revision)>;

// How long update_settings waits for a moved listener, and how it probes it.
struct ListenerWait {
  std::chrono::steady_clock::duration deadline = std::chrono::seconds(22);
  std::chrono::steady_clock::duration poll = std::chrono::milliseconds(100);
  std::chrono::steady_clock::duration connect_timeout = std::chrono::milliseconds(500);
};

// Registers set_muted, update_settings, clear_environment_override,
// adopt_legacy_theme, the four credential actions (save_secret,
// remove_secret, secrets.set, secrets.remove) and migrate_legacy_credentials,
// which this build refuses: credentials stay where they are. An empty
// `reapply` is the default one.
void add_settings_actions(router::ActionTable& table, ListenerWait wait = {}, SettingsReapply reapply = {});

}  // namespace vurn::app::actions
