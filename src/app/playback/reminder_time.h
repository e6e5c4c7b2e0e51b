#pragma once
// Bringing a spoken job back later: postponing a reminder job, setting a
// reminder at a chosen time (a reminder is postponed, any other job gets a
// new reminder that repeats it), and the caption picker's answer
// "caption-time:{token}:{value}".

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "app/playback/action_context.h"
#include "app/playback/player_context.h"
#include "domain/error.h"

namespace vurn::app::core {
class IngestDoor;
}

namespace vurn::app::playback {

inline constexpr std::string_view kReminderTimePrefix = "caption-time:";
inline constexpr std::int64_t kReminderWindowMs = 31622400000;  // 366 days
inline constexpr std::int64_t kSnoozeMs = 600000;
inline constexpr const char* kInvalidReminderTimeText = "无效的提醒时间";
inline constexpr const char* kReminderPickerExpiredText = "提醒时间选择已过期";
inline constexpr const char* kReminderOutOfWindowText = "请选择未来一年内的提醒时间";
inline constexpr const char* kReminderUnavailableText = "当前无法设置提醒";
inline constexpr const char* kReminderKeyPrefix = "caption-reminder:";  // then job id, ":", time

// A signed decimal integer with an optional leading "+" or "-"; none for
// anything else or an overflow.
std::optional<std::int64_t> parse_reminder_time(std::string_view value);

// Stops the job in the player and queues it again at `at_ms`.
boost::asio::awaitable<Result<void>> postpone_reminder(PlayerContext core, std::string job_id, std::int64_t at_ms);
// A job other than a reminder gets its new reminder through `ingest`, the
// core's ingest door; the caller keeps the core alive until it ends.
boost::asio::awaitable<Result<void>> schedule_reminder(PlayerContext core, core::IngestDoor& ingest,
                                                       const ActionContext& context, std::string job_id,
                                                       std::int64_t at_ms);
// `answer` is what follows kReminderTimePrefix. A failed answer leaves the
// open picker as it was.
boost::asio::awaitable<Result<void>> answer_reminder_time(PlayerContext core, core::IngestDoor& ingest,
                                                          const ActionContext& context, std::string job_id,
                                                          std::string answer);

}  // namespace vurn::app::playback
