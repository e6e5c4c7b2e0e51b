#pragma once
// The user's local time from the system time zone database.

#include <chrono>
#include <cstdint>
#include <optional>

#include "domain/notification_policy/timeline_briefing.h"

namespace vurn::platform {

// Local calendar time of a Unix time in ms; none when the system cannot
// represent it.
std::optional<domain::notification_policy::LocalDateTime> local_date_time(std::int64_t unix_ms);

// The local date and UTC offset (seconds east) of one clock reading.
struct LocalReading {
  std::int64_t now_ms = 0;
  std::chrono::year_month_day date;
  std::int32_t offset_seconds = 0;
};
std::optional<LocalReading> local_reading(std::int64_t unix_ms);

// The local calendar date of a Unix time in ms; none as above.
std::optional<std::chrono::year_month_day> local_date(std::int64_t unix_ms);

}  // namespace vurn::platform
