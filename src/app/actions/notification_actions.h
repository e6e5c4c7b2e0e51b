#pragma once
// The user actions of the notification application page: the installed
// applications to pick from, saving notification sources for the picked
// ones (or re-targeting one source), and reading the notification access
// status again.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/router/dispatcher.h"
#include "domain/error.h"
#include "domain/json/value.h"
#include "domain/model/notification_options.h"
#include "domain/model/source.h"
#include "platform/notifications/start_apps.h"

namespace vurn::app::actions {

inline constexpr const char* kNotificationRecheckFailedText = "通知能力检查失败，请重试";
inline constexpr const char* kAppListUnreadableText = "无法读取系统应用列表";
inline constexpr const char* kAppListInvalidText = "系统应用列表格式无效";
inline constexpr const char* kPickAppsText = "请选择系统应用，编辑时只能选择一个应用";
inline constexpr const char* kNotificationSourceMissingText = "通知来源不存在";
inline constexpr const char* kAppGoneText = "所选应用已不在系统列表中，请重新读取列表";
inline constexpr const char* kAppNameUnusableText = "系统应用名称不可用";
inline constexpr const char* kAppAlreadyAddedText = "此应用已添加，请编辑已有来源";
inline constexpr std::size_t kMaxPickedApps = 100;

// The application entries: {"aliases": [name], "bundle_id", "icon": null,
// "name"}, in the list's order.
domain::json::Value start_apps_json(const std::vector<platform::StartApp>& apps);

// The sources to save for the picked applications (checks in the order the
// user's texts depend on); no I/O. `apps` is the application list; new
// sources are created at `now_ms`. A picked application that has its
// source already gets the options there (when they change it), else is
// left out.
Result<std::vector<domain::model::Source>> build_notification_sources(
    const std::vector<domain::model::Source>& existing, const std::vector<std::string>& bundle_ids,
    const std::optional<std::string>& source_id, const std::optional<domain::model::NotificationOptions>& options,
    const domain::json::Array& apps, std::int64_t now_ms);

// Registers get_notification_apps, save_notification_apps and
// recheck_notifications.
void add_notification_actions(router::ActionTable& table);

}  // namespace vurn::app::actions
