#pragma once
// Reminders drafted by the AI service from one sentence: the system prompt,
// the request payload, what a failed call means for the user, and reading the
// answer into a reviewable draft (clarification questions, or a batch with
// the first time of each plan). Nothing here stores or schedules anything;
// pure apart from reading the system's zone files.

#include "domain/error.h"
#include "domain/json/value.h"
#include "domain/model/reminder.h"
#include "integrations/http/provider_error.h"
#include "platform/clock/time_zone.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace vurn::integrations {

inline constexpr std::string_view kReminderDraftStage = "reminder_draft";
inline constexpr const char* kDraftTimeoutText = "AI 整理超时，尚未创建任何提醒，请重试";

// The contract lines and the language line ("en": English, else Chinese).
std::string reminder_draft_prompt(std::string_view output_language);

// `now_ms` in the zone as RFC 3339 with a numeric offset; a fraction of the
// second only when it is not zero.
std::string local_now_text(std::int64_t now_ms, const platform::TimeZone& zone);

// {"clarification", "local_now", "reminder_description", "timezone"}.
domain::json::Value reminder_draft_payload(std::string clarification, std::string local_now, std::string text,
                                           std::string timezone);

// The user's text for a failed call (authentication, rate limit, any other).
std::string reminder_draft_failure_text(const ProviderError& error);

// {"next_at": the plan's first time at or after `now_ms` within its end, or
// null, "plan": the plan}.
Result<domain::json::Value> reminder_plan_preview(const domain::model::PlanInput& plan, std::int64_t now_ms);

// The answer as {"questions": [...]} or {"batch", "preview", "questions": []};
// the failure is the text shown as the draft's validation error.
Result<domain::json::Value> parse_reminder_plans(const domain::json::Value& answer, const std::string& batch_id,
                                                 std::int64_t now_ms);

}  // namespace vurn::integrations
