#pragma once
// The calendar scheduler: every 30 s (or on refresh.wake) it reads the
// calendar feed in force (fetched at most once per 300 s), publishes the
// calendar status, whether a timed meeting runs now and the next meeting of
// today in the presence record, submits a pre-meeting reminder for each
// timed meeting that starts within the configured minutes, and ends with
// the morning briefing stage. The meetings of the last good fetch carry the
// guard and the reminders through an outage until each has ended.
//
//   core->tasks->spawn(run_calendar_scheduler(services));

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "app/core/delivery/delivery_service.h"
#include "app/core/ingest_door.h"
#include "app/core/refresh_service.h"
#include "app/core/settings_service.h"
#include "domain/error.h"
#include "integrations/calendar_ics/expand_calendar.h"
#include "runtime/clock.h"
#include "storage/database/database.h"

namespace vurn::storage {
class Environment;
}

namespace vurn::app::scheduler {

using integrations::calendar_ics::CalendarOccurrence;

inline constexpr std::string_view kCalendarTarget = "vurn_desktop_lib::app::scheduler::calendar";
inline constexpr const char* kFeedNotIcsText = "日历订阅返回的不是有效的 ICS（VCALENDAR）内容";
inline constexpr const char* kFeedIncompleteText = "日历订阅返回了不完整的 ICS（VCALENDAR）内容";
inline constexpr const char* kPreMeetingTitle = "会前提醒 · ";

// The core's services the scheduler and its briefing use. Each pointer
// shares the core's ownership (an aliasing pointer), so the worker keeps
// the core alive.
struct CalendarServices {
  storage::Database db;  // its clock is the core's
  std::shared_ptr<core::SettingsService> settings;
  std::shared_ptr<core::DeliveryService> delivery;  // the presence record
  std::shared_ptr<core::RefreshService> refresh;    // its wake-up
  std::shared_ptr<core::IngestDoor> ingest;
  std::shared_ptr<const std::atomic<bool>> stopping;
  std::shared_ptr<storage::Environment> environment;  // the link's fallback

  const runtime::Clock& clock() const { return *db.clock(); }
};

// Kept from one step to the next.
struct CalendarSchedulerState {
  std::string url_hash;                    // of the trimmed link of the last step
  std::vector<CalendarOccurrence> cached;  // of the last good fetch
};

// The clock of a step; tests give their own.
struct CalendarClock {
  // Unix ms; null: the system clock.
  std::function<std::int64_t()> now_ms;
};

// None when the text is an ICS calendar, else the text of what is wrong.
std::optional<std::string> calendar_feed_shape_error(std::string_view text);
// The local "HH:MM" of a time; empty when it cannot be represented.
std::string format_hh_mm(std::int64_t ms);
// Appends what is new (by title, start and end) and sorts stably, timed
// occurrences first, by start.
void merge_occurrences(std::vector<CalendarOccurrence>& list, const std::vector<CalendarOccurrence>& added);

struct MeetingState {
  bool busy = false;
  std::optional<CalendarOccurrence> next;
};
MeetingState meeting_state(const std::vector<CalendarOccurrence>& list, std::int64_t now_ms);

std::string pre_meeting_text(std::string_view language, std::string_view title, std::int64_t start_ms);

struct PreMeetingReminder {
  std::string key;  // the receipt key
  std::string title;
  std::string text;
  std::uint64_t lifetime_seconds = 0;
};
// The reminders due at `now_ms` for timed meetings starting within
// `minutes`, in list order.
std::vector<PreMeetingReminder> pre_meeting_reminders(const std::vector<CalendarOccurrence>& list,
                                                      std::int64_t now_ms, std::uint32_t minutes,
                                                      std::string_view language);

// One step; fails only when the briefing cannot record its day.
boost::asio::awaitable<Result<void>> calendar_step(const CalendarServices& services, CalendarSchedulerState& state,
                                                   const CalendarClock& clock = {});

// The worker body; ends when the core stops.
boost::asio::awaitable<void> run_calendar_scheduler(CalendarServices services);

}  // namespace vurn::app::scheduler
