#pragma once
// The reminder actions: one reminder at a time, the open reminders and the
// stored plans, previewing and creating a batch of plans, editing one plan
// under its revision, pausing, resuming and cancelling a plan, and a draft of
// plans from one sentence through the AI service. Every handler first checks
// that the history is unlocked for the calling connection; a write reports a
// change only after it succeeded.

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "app/router/dispatcher.h"
#include "domain/json/value.h"
#include "domain/model/summary_service.h"
#include "integrations/ai/chat_completion.h"

namespace vurn::app::actions {

inline constexpr const char* kReminderTextLengthText = "请输入 1 到 1000 字的提醒内容";
inline constexpr const char* kReminderTimeText = "请选择未来一年内的提醒时间";
inline constexpr const char* kReminderPageSizeText = "Invalid reminder page size";
inline constexpr const char* kLocalZoneText = "请选择有效的本地时区";
inline constexpr const char* kDescriptionText = "请输入不超过 6000 字的提醒描述";
inline constexpr const char* kDraftServiceText = "请先在设置中配置 AI 服务，再使用一句话创建";
// 366 days.
inline constexpr std::int64_t kReminderHorizonMs = 31'622'400'000;

// The draft's call to the AI service: the resolved service, the system
// prompt and the payload.
using ReminderDraftChat = std::function<boost::asio::awaitable<integrations::ChatResult>(
    domain::model::SummaryServiceConfig, std::string, domain::json::Value)>;

// What the reminder actions read of the world.
struct ReminderWorld {
  // Unix ms; null: the system clock.
  std::function<std::int64_t()> now_ms;
  // Null: the summary service with its fallback.
  ReminderDraftChat chat;
  // The whole draft call, fallback included.
  std::chrono::steady_clock::duration draft_limit = std::chrono::seconds(90);
};

// Registers create_reminder, get_reminders, get_reminder_plans,
// preview_reminder_batch, create_reminder_batch, update_reminder_plan,
// reminder_plan_action and preview_reminders_from_text.
void add_reminder_actions(router::ActionTable& table, ReminderWorld world = {});

}  // namespace vurn::app::actions
