/*
 * Composes the morning summary in English or Chinese and submits it through ingest at most once
 * per recorded local date. The stage first passes its cheap exits (setting, local date, recorded
 * day, delivery gate), each of which answers success and leaves the day unrecorded, so a later
 * call can still brief. Only then does it pick the meetings ahead, read the waiting count, write
 * the day and submit. The text functions hold no state and rely on the stage for a filtered,
 * ordered meeting list.
 */
#include "app/scheduler/calendar_briefing.h"

#include <cstdio>

#include "app/scheduler/delivery_gate.h"
#include "domain/model/source.h"
#include "domain/text/white_space.h"
#include "platform/clock/local_time.h"
#include "platform/log/discarded_result.h"
#include "storage/stores/jobs/delivery_job.h"
#include "storage/stores/messages/snapshot.h"
#include "storage/stores/meta/values.h"
#include "storage/stores/sources/reads.h"

namespace vurn::app::scheduler {
namespace {

constexpr std::uint64_t kBriefingTtlSeconds = 3600;

// Names remaining.front() as the next meeting, so the list must be in order of start; nothing here
// sorts it. The sentences are gathered first and joined with single spaces, since which of them
// appear depends on the arguments.
std::string english_summary(const std::vector<CalendarOccurrence>& remaining, bool active, std::uint64_t waiting) {
  std::vector<std::string> parts{"Good morning."};
  if (active) {
    if (remaining.empty()) {
      parts.emplace_back("Your calendar is clear for the rest of today.");
    } else if (remaining.size() == 1) {
      parts.push_back("You have 1 upcoming meeting today: " + remaining.front().title + " at " +
                      format_hh_mm(remaining.front().start_ms) + ".");
    } else {
      parts.push_back("You have " + std::to_string(remaining.size()) + " upcoming meetings today, starting with " +
                      remaining.front().title + " at " + format_hh_mm(remaining.front().start_ms) + ".");
    }
  }
  // Zero waiting is mentioned only without a calendar, so the greeting is never the whole text:
  // inactive with 0 gives "Good morning. You have no unhandled messages right now.", while an
  // active calendar has already added a sentence of its own.
  if (waiting == 0) {
    if (!active) parts.emplace_back("You have no unhandled messages right now.");
  } else if (waiting == 1) {
    parts.emplace_back("There is 1 pending item waiting for you.");
  } else {
    parts.push_back("There are " + std::to_string(waiting) + " pending items waiting for you.");
  }
  std::string out;
  for (const std::string& part : parts) {
    if (!out.empty()) out += ' ';
    out += part;
  }
  return out;
}

// Follows the same cases as english_summary, with the same need for an ordered list. The sentences
// are appended directly because the full-width stop needs no space after it, and one waiting item
// needs no wording of its own.
std::string chinese_summary(std::string_view salutation, const std::vector<CalendarOccurrence>& remaining,
                            bool active, std::uint64_t waiting) {
  // A salutation of nothing but white space counts as none and gets the plain greeting.
  const std::string_view name = domain::text::trim_white_space(salutation);
  std::string out = name.empty() ? std::string("早上好。") : "早上好，" + std::string(name) + "。";
  if (active) {
    if (remaining.empty()) {
      out += "今天接下来暂无日历日程安排。";
    } else if (remaining.size() == 1) {
      out += "今天还有 1 场日程，" + format_hh_mm(remaining.front().start_ms) + " 的「" + remaining.front().title + "」。";
    } else {
      out += "今天还有 " + std::to_string(remaining.size()) + " 场日程，下一场是 " +
             format_hh_mm(remaining.front().start_ms) + " 的「" + remaining.front().title + "」。";
    }
  }
  if (waiting == 0) {
    if (!active) out += "当前没有未处理消息。";
  } else {
    out += "当前还有 " + std::to_string(waiting) + " 条未处理消息。";
  }
  return out;
}

}  // namespace

std::string calendar_spoken_summary(std::string_view language, std::string_view salutation,
                                    const std::vector<CalendarOccurrence>& remaining, bool calendar_active,
                                    std::uint64_t waiting) {
  // Only the exact text "en" selects English, and the salutation is dropped there; every other
  // language value gets the Chinese text.
  if (language == "en") return english_summary(remaining, calendar_active, waiting);
  return chinese_summary(salutation, remaining, calendar_active, waiting);
}

boost::asio::awaitable<Result<void>> morning_briefing_stage(const CalendarServices& services,
                                                            const domain::model::Settings& settings,
                                                            const std::vector<CalendarOccurrence>& meetings,
                                                            bool calendar_active, const CalendarClock& clock) {
  if (!settings.morning_briefing_enabled) co_return Result<void>();
  // One reading serves the date, the gate and the meeting filter, so the three cannot disagree
  // around midnight. A clock passed by the caller takes precedence over the services' clock.
  const std::int64_t now = clock.now_ms ? clock.now_ms() : services.clock().now_ms();
  auto local = platform::local_reading(now);
  if (!local) co_return Result<void>();
  // Ten characters and the terminator fit, as in "2025-03-07". The zero padding gives each date a
  // single spelling, which the equality test against the stored day depends on.
  char today[16];
  std::snprintf(today, sizeof today, "%04d-%02u-%02u", static_cast<int>(local->date.year()),
                static_cast<unsigned>(local->date.month()), static_cast<unsigned>(local->date.day()));
  auto recorded = co_await storage::db::meta_value(services.db, kMorningBriefingDayKey);
  if (recorded && *recorded && **recorded == std::string_view(today)) co_return Result<void>();
  // Kept for giving the day back below. It is empty both when no day was recorded and when the
  // read failed; neither stops the briefing.
  const std::string previous = recorded && *recorded ? **recorded : std::string();
  {
    // The block limits the guard's life, so the delivery state is not held during the storage and
    // ingest calls that follow.
    auto delivery = co_await services.delivery->lock();
    if (!delivery) co_return Result<void>();  // a broken gate lets nothing through
    if (delivery_block_reason(settings, **delivery, false, GateTime::at(now))) co_return Result<void>();
  }
  std::vector<CalendarOccurrence> remaining;
  // Strictly later than now: at 09:00, of meetings at 08:45, 09:00 and 10:30 only the last
  // remains. The end of the day is not tested, so the caller must pass today's meetings alone, in
  // order of start, which this loop keeps.
  for (const CalendarOccurrence& m : meetings) {
    if (!m.all_day && m.start_ms > now) remaining.push_back(m);
  }
  auto counts = co_await storage::db_messages::job_snapshot(services.db);
  // A count that cannot be read becomes 0 and does not stop the briefing.
  const std::uint64_t waiting = counts ? counts->unspoken : 0;
  auto stored = co_await storage::db::set_meta_value(services.db, kMorningBriefingDayKey, today);
  // Ends the stage before anything is submitted: a briefing without its record would be repeated
  // by the next call.
  if (!stored) co_return std::unexpected(stored.error());
  domain::model::Incoming incoming;
  incoming.text = calendar_spoken_summary(settings.output_language, settings.salutation, remaining, calendar_active,
                                          waiting);
  incoming.title = settings.output_language == "en" ? "Daily Briefing" : "今日开场简报";
  incoming.ttl_seconds = kBriefingTtlSeconds;
  auto source = co_await storage::db_jobs::source_by_id(services.db, std::string(domain::model::kLocalUiSourceId));
  // Starts as a failure, so a source that is missing or cannot be read takes the same path as a
  // refused submission and the day is given back.
  Result<core::IngestOutcome> submitted = fail(storage::db_sources::kSourceNotFoundText);
  if (source && *source) {
    submitted = co_await services.ingest->ensure_running(std::move(incoming), std::move(**source),
                                                         "morning_briefing:" + std::string(today), "speak");
  }
  if (!submitted) {
    // Not accepted: the day is given back, so a later step briefs again.
    platform::discard_result("ensure_running", submitted);
    // Without an earlier day this stores an empty text, which equals no date, so the next call
    // gets past the recorded-day test. A failure here is dropped, and the stage still answers
    // success.
    platform::discard_result("set_meta_value",
                             co_await storage::db::set_meta_value(services.db, kMorningBriefingDayKey, previous));
  }
  co_return Result<void>();
}

}  // namespace vurn::app::scheduler
