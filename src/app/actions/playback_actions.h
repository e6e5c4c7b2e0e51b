#pragma once
// The user actions on spoken output: an operation on one job, on the player,
// speaking a typed text, speaking the onboarding sample, and the manual
// refresh that checks every source and then speaks what waits. Each handler
// answers a value or a failure text; the dispatcher turns it into the reply.

#include <boost/asio/awaitable.hpp>

#include "app/playback/action_context.h"
#include "app/router/dispatcher.h"
#include "domain/error.h"

namespace vurn::storage {
class Database;
}
namespace vurn::app::core {
class DeliveryService;
class RefreshService;
class SettingsService;
}  // namespace vurn::app::core

namespace vurn::app::actions {

inline constexpr const char* kWebhookCheckedText = "已检查接收队列，等待应用推送";
inline constexpr const char* kNotificationsOffText = "通知采集未开启";

// The core's services a manual refresh uses; the caller keeps the core alive.
struct CheckServices {
  storage::Database& db;
  core::SettingsService& settings;
  core::DeliveryService& delivery;  // the refresh round, under its mutex
  core::RefreshService& refresh;
};

// Starts a refresh unless one runs; sources that no worker checks end in the
// results at once.
boost::asio::awaitable<Result<void>> check_and_speak(CheckServices services, const playback::ActionContext& context);

// Registers job_action, player_action, submit_speech, submit_sample and
// check_and_speak.
void add_playback_actions(router::ActionTable& table);

}  // namespace vurn::app::actions
