#pragma once
// The meetings of a calendar feed that touch one local day: events read
// from the ICS text, cancelled and free-time ones dropped, recurrences
// expanded, excluded and overridden instances removed, de-duplicated and
// ordered. Pure: no input, output or clock; never fails (malformed content
// drops only what it spoils).
//
//   auto today = expand_calendar(feed, date, 28800, now_ms);

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "integrations/calendar_ics/ics_time.h"

namespace vurn::integrations::calendar_ics {

inline constexpr std::int64_t kDefaultEventSeconds = 1800;
inline constexpr std::int64_t kMaxEventSeconds = 31'622'400;  // 366 days

struct CalendarOccurrence {
  std::string id;        // the UID, or "ics:<start_ms>:<title>"
  std::string title;     // "日程" when the SUMMARY is empty
  std::string calendar;  // X-WR-CALNAME, else "ICS"
  std::int64_t start_ms = 0;
  std::int64_t end_ms = 0;
  bool all_day = false;
  bool in_progress = false;
  friend bool operator==(const CalendarOccurrence&, const CalendarOccurrence&) = default;
};

// Backslash escapes of TEXT values; "\n" becomes one space. Trimmed.
std::string unescape_ics_text(std::string_view value);

// A positive DURATION value in whole seconds (1 s to 366 days); none when
// it is negative, malformed, overflows or is out of range.
std::optional<std::int64_t> parse_ics_duration(std::string_view value);

// Lines with their continuations joined, line ends removed.
std::vector<std::string> unfold_ics_lines(std::string_view text);

std::vector<CalendarOccurrence> expand_calendar(std::string_view text, Date local_date,
                                                std::int32_t local_offset_seconds, std::int64_t now_ms,
                                                const ZoneSource& zones = system_zones());

}  // namespace vurn::integrations::calendar_ics
