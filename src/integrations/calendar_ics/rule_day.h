#pragma once
// Whether a recurring event occurs on one day: for an all-day event, whether
// its rule yields a date; for a timed one, which start instants its rule
// yields on a local date of its zone. DAILY, WEEKLY and MONTHLY only. COUNT
// is counted exactly up to the limits below and extrapolated beyond them,
// so one question costs bounded work.

#include <cstdint>
#include <string_view>
#include <vector>

#include "integrations/calendar_ics/ics_time.h"

namespace vurn::integrations::calendar_ics {

inline constexpr std::int64_t kExactDailyDays = 3661;     // fewer than this many days
inline constexpr std::int64_t kExactAllDayMonths = 12000;  // at most
inline constexpr std::int64_t kExactWeeklyPeriods = 1040;  // at most
inline constexpr std::int64_t kExactMonthlyPeriods = 1200; // at most

// `dtstart` is a date; `date` is not before it.
bool rule_occurs_on_date(const IcsTime& dtstart, std::string_view rule, Date date, std::int32_t local_offset_seconds,
                         const ZoneSource& zones = system_zones());

// `dtstart` is a date-time; `date` (of its zone) is not before its wall
// date. Unix seconds, ascending.
std::vector<std::int64_t> rule_starts_on_date(const IcsTime& dtstart, std::string_view rule, Date date,
                                              std::int32_t local_offset_seconds,
                                              const ZoneSource& zones = system_zones());

}  // namespace vurn::integrations::calendar_ics
