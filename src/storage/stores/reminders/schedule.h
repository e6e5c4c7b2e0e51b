#pragma once
// When reminders fall: reading date-time and daily-time texts, the first
// occurrence of a schedule at or after a time, and a plan's next time with
// its end applied. Pure apart from reading the system's zone files for daily
// schedules; any thread.

#include "domain/error.h"
#include "domain/model/reminder.h"

#include <cstdint>
#include <optional>
#include <string_view>

namespace vurn::storage::db_reminders {

inline constexpr const char* kTimeHintText = "时间需要包含日期、时刻和时区，例如 2026-11-14T08:00:00+08:00";

struct DailyTime {
  int hour = 0;
  int minute = 0;
  friend auto operator<=>(const DailyTime&, const DailyTime&) = default;
};

// An RFC 3339 date-time with offset as Unix ms.
[[nodiscard]] Result<std::int64_t> reminder_time_hint(std::string_view text);
// "H:MM" or "HH:MM" (also one-digit minutes), 00:00 to 23:59.
[[nodiscard]] Result<DailyTime> check_daily_time(std::string_view text);
// The schedule's first occurrence at or after `at_ms`; none when it has none
// (a daily schedule is searched over 370 days).
[[nodiscard]] Result<std::optional<std::int64_t>> validate_reminder_schedule(const domain::model::Schedule& schedule,
                                                                             std::int64_t at_ms);
// The first occurrence at or after `from_ms` unless `emitted` reached the
// end's count or it lies after the end's `until`.
[[nodiscard]] Result<std::optional<std::int64_t>> next_plan_time(const domain::model::Schedule& schedule,
                                                                 const domain::model::End& end, std::int64_t from_ms,
                                                                 std::uint32_t emitted);

}  // namespace vurn::storage::db_reminders
