/*
 * A step turns the feed into a list of occurrences, derives the meeting state from it, and writes
 * that state to the presence record under the delivery mutex. The same list then gives the
 * reminders and, while the calendar is usable, the meetings for the briefing stage.
 * `CalendarSchedulerState` carries the link's hash and the last good meetings between steps, so
 * one state must go through all steps of a worker. The fetch and the submissions run outside the
 * mutex. The helpers in between work on plain values and take the time as a parameter.
 */
#include "app/scheduler/calendar.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <utility>

#include "app/core/secrets/calendar_link.h"
#include "app/scheduler/calendar_briefing.h"
#include "app/scheduler/delivery_gate.h"
#include "domain/model/calendar_ics_url.h"
#include "domain/model/source.h"
#include "domain/operation/fingerprint.h"
#include "domain/text/case_mapping.h"
#include "domain/text/white_space.h"
#include "integrations/calendar_ics/feed_fetch.h"
#include "platform/clock/local_time.h"
#include "platform/log/discarded_result.h"
#include "platform/log/log.h"
#include "platform/log/log_field.h"
#include "storage/stores/jobs/delivery_job.h"
#include "storage/stores/jobs/ingest.h"

namespace vurn::app::scheduler {
namespace {

namespace ics = integrations::calendar_ics;
using core::CalendarStatus;

constexpr auto kStepPeriod = std::chrono::seconds(30);
constexpr std::uint64_t kMinReminderSeconds = 30;
constexpr std::uint64_t kMaxReminderSeconds = 1800;

// Cuts the first line off `rest` and moves `rest` past it: "A\r\nB" gives "A" and leaves "B". A
// last line without a newline is returned whole and leaves `rest` empty, which ends the caller's
// loop.
std::string_view next_line(std::string_view& rest) {
  const std::size_t end = rest.find('\n');
  std::string_view line = rest.substr(0, end);
  rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
  if (line.ends_with('\r')) line.remove_suffix(1);
  return line;
}

// The feed text of a validated link: the cached one or a fresh fetch,
// checked to be a calendar.
boost::asio::awaitable<Result<std::string>> feed_text(const std::string& link, const runtime::Clock& clock) {
  auto url = domain::model::validate_calendar_ics_url(link);
  if (!url) co_return std::unexpected(url.error());
  // The cache key is a digest of the validated link, so the link itself is not used as the key.
  const std::string key = domain::operation::sha256_hex(*url);
  if (auto cached = ics::cached_feed(key, clock.steady_now())) co_return std::move(*cached);
  auto text = co_await ics::fetch_calendar_feed(*url);
  if (!text) co_return std::unexpected(text.error());
  // The shape is checked before storing, so a login page or a cut-off download never enters the
  // cache and the next step fetches again.
  if (auto shape = calendar_feed_shape_error(*text)) co_return fail(std::move(*shape));
  // The clock is read anew, so the entry's age counts from the arrival of the text and not from
  // the start of the fetch.
  ics::store_feed({key, *text, clock.steady_now()});
  co_return std::move(*text);
}

}  // namespace

std::optional<std::string> calendar_feed_shape_error(std::string_view text) {
  // A UTF-8 byte order mark is not white space to rely on trimming for; left in place, it would
  // make the first line differ from BEGIN:VCALENDAR.
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  bool begun = false;
  while (!text.empty()) {
    const std::string_view line = domain::text::trim_white_space(next_line(text));
    if (line.empty()) continue;
    if (!begun) {
      // Only the first line that is not blank decides whether this is a calendar at all.
      if (!domain::text::ascii_iequals(line, "BEGIN:VCALENDAR")) return std::string(kFeedNotIcsText);
      begun = true;
    } else if (domain::text::ascii_iequals(line, "END:VCALENDAR")) {
      // The first end line settles it; whatever follows is not looked at.
      return std::nullopt;
    }
  }
  // Reached without an end line. Empty or blank text also lands here and is reported as
  // incomplete, because no line was there to be judged as non-ICS.
  return std::string(kFeedIncompleteText);
}

std::string format_hh_mm(std::int64_t ms) {
  auto local = platform::local_date_time(ms);
  if (!local) return {};
  char text[8];
  std::snprintf(text, sizeof text, "%02d:%02d", local->hour, local->minute);
  return text;
}

void merge_occurrences(std::vector<CalendarOccurrence>& list, const std::vector<CalendarOccurrence>& added) {
  for (const CalendarOccurrence& o : added) {
    // The list grows during the loop, so repeats within `added` are dropped too. The id is not
    // compared: the same meeting under two ids is kept once, while the same title at another time
    // stays.
    const bool known = std::ranges::any_of(list, [&](const CalendarOccurrence& have) {
      return have.title == o.title && have.start_ms == o.start_ms && have.end_ms == o.end_ms;
    });
    if (!known) list.push_back(o);
  }
  std::stable_sort(list.begin(), list.end(), [](const CalendarOccurrence& a, const CalendarOccurrence& b) {
    // Timed entries go first whatever their start: a meeting at 15:00 precedes an all-day entry
    // that began at 00:00.
    if (a.all_day != b.all_day) return !a.all_day;
    return a.start_ms < b.start_ms;
  });
}

MeetingState meeting_state(const std::vector<CalendarOccurrence>& list, std::int64_t now_ms) {
  MeetingState out;
  for (const CalendarOccurrence& o : list) {
    if (o.all_day) continue;
    // The end is exclusive: a meeting from 1000 to 2000 is busy at 1000 and no longer at 2000, so
    // back-to-back meetings do not overlap.
    if (o.start_ms <= now_ms && now_ms < o.end_ms) out.busy = true;
    // The earliest start is searched for, so the list need not be sorted; of equal starts the
    // first in the list wins.
    if (o.start_ms > now_ms && (!out.next || o.start_ms < out.next->start_ms)) out.next = o;
  }
  return out;
}

std::string pre_meeting_text(std::string_view language, std::string_view title, std::int64_t start_ms) {
  const std::string time = format_hh_mm(start_ms);
  // Every language other than "en" gets the Chinese sentence.
  if (language == "en") return "Upcoming meeting: " + std::string(title) + " starts at " + time + ".";
  return "即将开会：「" + std::string(title) + "」将于 " + time + " 开始。";
}

std::vector<PreMeetingReminder> pre_meeting_reminders(const std::vector<CalendarOccurrence>& list,
                                                      std::int64_t now_ms, std::uint32_t minutes,
                                                      std::string_view language) {
  std::vector<PreMeetingReminder> out;
  if (minutes == 0) return out;
  // Widened before multiplying, since the product would overflow 32 bits above 71,582 minutes.
  const std::int64_t window = static_cast<std::int64_t>(minutes) * 60'000;
  for (const CalendarOccurrence& o : list) {
    if (o.all_day || !(now_ms < o.start_ms && o.start_ms <= now_ms + window)) continue;
    PreMeetingReminder r;
    // The start is part of the key, so a meeting moved to another time gets a fresh reminder,
    // while repeated steps produce the same key.
    r.key = "calendar_pre:" + o.id + ":" + std::to_string(o.start_ms);
    r.title = kPreMeetingTitle + o.title;
    r.text = pre_meeting_text(language, o.title, o.start_ms);
    // The reminder lives until the meeting starts, within limits: 5 minutes ahead gives 300 s, 10
    // s ahead is raised to 30, and 50 minutes ahead is cut from 3000 to 1800. The start lies after
    // `now_ms` here, so the cast never sees a negative number.
    r.lifetime_seconds =
        std::clamp(static_cast<std::uint64_t>((o.start_ms - now_ms) / 1000), kMinReminderSeconds, kMaxReminderSeconds);
    out.push_back(std::move(r));
  }
  return out;
}

boost::asio::awaitable<Result<void>> calendar_step(const CalendarServices& services, CalendarSchedulerState& state,
                                                   const CalendarClock& clock) {
  auto copy = co_await services.settings->copy();
  if (!copy) co_return std::unexpected(copy.error());
  const domain::model::Settings settings = std::move(*copy);
  const auto now_of = [&] { return clock.now_ms ? clock.now_ms() : services.clock().now_ms(); };
  bool changed = false;
  std::vector<CalendarOccurrence> meetings;
  bool active = false;

  if (!settings.calendar_enabled) {
    auto delivery = co_await services.delivery->lock();
    if (!delivery) co_return std::unexpected(delivery.error());
    auto& p = (*delivery)->presence;
    // Compared first, so that a calendar that stays disabled does not notify on every step.
    if (p.calendar_status != CalendarStatus::disabled || p.calendar_busy || p.next_meeting_title ||
        p.next_meeting_start_ms) {
      p.calendar_status = CalendarStatus::disabled;
      p.calendar_busy = false;
      p.next_meeting_title.reset();
      p.next_meeting_start_ms.reset();
      changed = true;
    }
  } else {
    // This build has no platform calendar: it answers "unsupported" with no
    // events, so the feed alone gives the meetings.
    const core::CalendarLink in_force =
        core::calendar_link_in_force(services.db.config_store().get(), services.environment.get(), settings);
    const std::string link(domain::text::trim_white_space(in_force.link.value_or(std::string())));
    const std::string hash = link.empty() ? std::string() : domain::operation::sha256_hex(link);
    // Another link means another calendar: its predecessor's meetings must not serve as the
    // fallback when the new feed fails.
    if (hash != state.url_hash) {
      state.url_hash = hash;
      state.cached.clear();
    }
    CalendarStatus status = CalendarStatus::not_configured;
    std::vector<CalendarOccurrence> list;
    bool from_cache = false;
    std::int64_t now = now_of();
    if (!link.empty()) {
      auto text = co_await feed_text(link, services.clock());
      // The fetch may have taken a while, so the time is read again; otherwise a meeting that
      // began meanwhile would still count as the next one.
      now = now_of();
      if (text) {
        auto local = platform::local_reading(now);
        state.cached = local ? ics::expand_calendar(*text, ics::Date{local->date}, local->offset_seconds, now)
                             : std::vector<CalendarOccurrence>{};
        merge_occurrences(list, state.cached);
        status = CalendarStatus::authorized;
      } else {
        platform::log(platform::LogLevel::warn, kCalendarTarget,
                      "CALENDAR_ICS_FETCH_FAILED" + platform::log_field("reason", text.error().message()));
        // Uses the same exclusive end as the busy test: a meeting ending exactly now is dropped.
        // The rest stand in for the feed, although the status still says error.
        std::erase_if(state.cached, [&](const CalendarOccurrence& o) { return o.end_ms <= now; });
        if (!state.cached.empty()) {
          from_cache = true;
          merge_occurrences(list, state.cached);
        }
        status = CalendarStatus::error;
      }
    }
    const MeetingState meeting = meeting_state(list, now);
    {
      // The block ends the lock before the reminders are submitted, and it begins only after the
      // fetch, so neither wait holds the mutex.
      auto delivery = co_await services.delivery->lock();
      if (!delivery) co_return std::unexpected(delivery.error());
      auto& p = (*delivery)->presence;
      std::optional<std::string> next_title;
      std::optional<std::int64_t> next_start;
      if (meeting.next) {
        next_title = meeting.next->title;
        next_start = meeting.next->start_ms;
      }
      if (p.calendar_status != status || p.calendar_busy != meeting.busy || p.next_meeting_title != next_title ||
          p.next_meeting_start_ms != next_start) {
        p.calendar_status = status;
        p.calendar_busy = meeting.busy;
        p.next_meeting_title = std::move(next_title);
        p.next_meeting_start_ms = next_start;
        changed = true;
      }
    }
    // Meetings kept from an earlier fetch count as usable, so an outage does not silence the
    // reminders.
    active = status == CalendarStatus::authorized || from_cache;
    if (active) {
      for (PreMeetingReminder& r :
           pre_meeting_reminders(list, now, settings.calendar_pre_meeting_minutes, settings.output_language)) {
        // Loaded anew for each reminder because the submission takes the source over by move.
        auto source =
            co_await storage::db_jobs::source_by_id(services.db, std::string(domain::model::kLocalUiSourceId));
        // Skips this reminder only; the next step builds it again while the meeting is still
        // ahead.
        if (!source || !*source) continue;
        domain::model::Incoming incoming;
        incoming.text = std::move(r.text);
        incoming.title = std::move(r.title);
        incoming.priority = domain::model::Priority::urgent;
        incoming.ttl_seconds = r.lifetime_seconds;
        auto submitted = co_await services.ingest->ensure_running(std::move(incoming), std::move(**source),
                                                                  std::move(r.key), "speak");
        // Every later step submits the reminder again under its key, with a
        // shorter lifetime: the store refuses it as other content, and the
        // first submission stands.
        if (!submitted && !submitted.error().is(ErrorKind::conflict)) {
          platform::discard_result("ensure_running", submitted);
        }
      }
      meetings = std::move(list);
    }
  }

  // Runs with the calendar disabled or failing too, then with no meetings and `active` false.
  auto briefing = co_await morning_briefing_stage(services, settings, meetings, active, clock);
  if (!briefing) co_return std::unexpected(briefing.error());
  if (changed) services.delivery->notify_changed();
  co_return Result<void>();
}

boost::asio::awaitable<void> run_calendar_scheduler(CalendarServices services) {
  CalendarSchedulerState state;
  while (!services.stopping->load()) {
    auto step = co_await calendar_step(services, state);
    // A failed step is logged and the loop goes on, with the cached meetings still in `state`.
    if (!step) {
      platform::log(platform::LogLevel::warn, kCalendarTarget,
                    worker_failure_line("CALENDAR_TICK_FAILED", step.error().message()));
    }
    // The period counts from the end of the step, so a slow fetch delays the next step rather than
    // making steps pile up.
    co_await services.refresh->wake.wait_until(services.clock(), services.clock().steady_now() + kStepPeriod);
  }
}

}  // namespace vurn::app::scheduler
