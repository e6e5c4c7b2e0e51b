#pragma once
// The user's local time from the system time zone database.

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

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

// One stretch of the local clock: from `from_ms` on, local time is UTC plus
// `offset_seconds`, until the next stretch begins.
struct UtcOffsetSpan {
  std::int64_t from_ms = 0;
  std::int32_t offset_seconds = 0;
  friend bool operator==(const UtcOffsetSpan&, const UtcOffsetSpan&) = default;
};
// The local clock's offsets from `from_ms` to `to_ms`: the offset in force
// at `from_ms`, then each change after it, to the second. Changes less than
// `kOffsetSampleMs` apart may be missed (no zone has had such a pair in the
// span a person's reminders and history cover). Empty when the system
// cannot represent a time in the span.
inline constexpr std::int64_t kOffsetSampleMs = 6 * 3'600'000;
std::vector<UtcOffsetSpan> utc_offsets(std::int64_t from_ms, std::int64_t to_ms);

// The local calendar date of a Unix time in ms; none as above.
std::optional<std::chrono::year_month_day> local_date(std::int64_t unix_ms);

}  // namespace vurn::platform
