#pragma once
// The morning briefing: once per local date, at the first calendar step at
// which the gate lets speech through, a greeting, the meetings still ahead
// today and the number of waiting messages, spoken as a "local-ui" job. The
// date is recorded (meta "morning_briefing_day") before the job is
// submitted, so a day never has two, and given back when the submission is
// refused, so a refusal does not lose the day's briefing.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "app/scheduler/calendar.h"
#include "domain/error.h"
#include "domain/model/settings.h"

namespace vurn::app::scheduler {

inline constexpr const char* kMorningBriefingDayKey = "morning_briefing_day";

std::string calendar_spoken_summary(std::string_view language, std::string_view salutation,
                                    const std::vector<CalendarOccurrence>& remaining, bool calendar_active,
                                    std::uint64_t waiting);

// The stage; fails only when the day cannot be recorded.
boost::asio::awaitable<Result<void>> morning_briefing_stage(const CalendarServices& services,
                                                            const domain::model::Settings& settings,
                                                            const std::vector<CalendarOccurrence>& meetings,
                                                            bool calendar_active, const CalendarClock& clock = {});

}  // namespace vurn::app::scheduler
