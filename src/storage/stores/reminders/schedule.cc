#include "storage/stores/reminders/schedule.h"

#include "platform/clock/time_zone.h"

#include <algorithm>
#include <chrono>
#include <limits>
#include <vector>

namespace vurn::storage::db_reminders {
namespace {

using domain::model::ScheduleDaily;
using domain::model::ScheduleInterval;
using domain::model::ScheduleOnce;
namespace chrono = std::chrono;

constexpr const char* kOutOfRangeText = "时间超出范围";
constexpr const char* kDateOutOfRangeText = "日期超出范围";
constexpr std::int64_t kDayMs = 86400000;
constexpr int kSearchDays = 370;

// Reads `count` decimal digits at `pos`.
std::optional<int> digits(std::string_view text, std::size_t pos, std::size_t count) {
  if (text.size() < pos + count) return std::nullopt;
  int value = 0;
  for (std::size_t i = pos; i < pos + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

std::optional<chrono::sys_days> civil_day(int year, int month, int day) {
  const chrono::year_month_day date{chrono::year(year), chrono::month(static_cast<unsigned>(month)),
                                    chrono::day(static_cast<unsigned>(day))};
  if (!date.ok()) return std::nullopt;
  return chrono::sys_days(date);
}

std::int64_t day_number(chrono::sys_days day) { return day.time_since_epoch().count(); }

Result<std::optional<std::int64_t>> next_interval(const ScheduleInterval& interval, std::int64_t at_ms) {
  if (interval.every_minutes < 1 || interval.every_minutes > 525600) return fail("重复间隔应在 1 分钟到 365 天之间");
  auto start = reminder_time_hint(interval.start_at);
  if (!start) return std::unexpected(start.error());
  if (*start >= at_ms) return std::optional<std::int64_t>(*start);
  const std::int64_t period = static_cast<std::int64_t>(interval.every_minutes) * 60000;
  const std::int64_t steps = (at_ms - *start + period - 1) / period;
  if (steps > (std::numeric_limits<std::int64_t>::max() - *start) / period) return fail(kOutOfRangeText);
  return std::optional<std::int64_t>(*start + steps * period);
}

Result<std::optional<std::int64_t>> next_daily(const ScheduleDaily& daily, std::int64_t at_ms) {
  auto zone = platform::TimeZone::load(daily.timezone);
  if (!zone) return fail("时区无效，请使用 Asia/Shanghai 等 IANA 时区");
  const std::string_view starts_on = daily.starts_on;
  auto year = digits(starts_on, 0, 4);
  auto month = digits(starts_on, 5, 2);
  auto day = digits(starts_on, 8, 2);
  std::optional<chrono::sys_days> first;
  if (starts_on.size() == 10 && starts_on[4] == '-' && starts_on[7] == '-' && year && month && day) {
    first = civil_day(*year, *month, *day);
  }
  if (!first) return fail("开始日期无效");
  if (daily.times.empty() || daily.times.size() > 24) return fail("每天需要 1 到 24 个提醒时刻");
  std::vector<DailyTime> times;
  for (const std::string& text : daily.times) {
    auto time = check_daily_time(text);
    if (!time) return std::unexpected(time.error());
    times.push_back(*time);
  }
  std::ranges::sort(times);
  times.erase(std::unique(times.begin(), times.end()), times.end());

  const std::int64_t at_s = at_ms >= 0 ? at_ms / 1000 : -((-at_ms + 999) / 1000);
  const std::int64_t local_ms = at_ms + static_cast<std::int64_t>(zone->offset_at(at_s)) * 1000;
  const std::int64_t today = local_ms >= 0 ? local_ms / kDayMs : -((-local_ms + kDayMs - 1) / kDayMs);
  const std::int64_t from_day = std::max(day_number(*first), today);
  constexpr std::int64_t kLastDay = 2932896;  // 9999-12-31
  for (std::int64_t d = from_day; d < from_day + kSearchDays; ++d) {
    if (d > kLastDay) return fail(kDateOutOfRangeText);
    for (const DailyTime& time : times) {
      const std::int64_t local_s = d * 86400 + time.hour * 3600 + time.minute * 60;
      // A time in a gap does not fire that day; one in a fold fires once, at
      // the earlier instant.
      const std::vector<std::int64_t> instants = zone->instants_of(local_s);
      if (!instants.empty() && instants.front() * 1000 >= at_ms) {
        return std::optional<std::int64_t>(instants.front() * 1000);
      }
    }
  }
  return std::optional<std::int64_t>();
}

}  // namespace

Result<std::int64_t> reminder_time_hint(std::string_view text) {
  // YYYY-MM-DDTHH:MM:SS[.fraction](Z|+HH:MM|-HH:MM)
  auto year = digits(text, 0, 4);
  auto month = digits(text, 5, 2);
  auto day = digits(text, 8, 2);
  auto hour = digits(text, 11, 2);
  auto minute = digits(text, 14, 2);
  auto second = digits(text, 17, 2);
  if (!year || !month || !day || !hour || !minute || !second || text[4] != '-' || text[7] != '-' ||
      (text[10] != 'T' && text[10] != 't' && text[10] != ' ') || text[13] != ':' || text[16] != ':') {
    return fail(kTimeHintText);
  }
  std::size_t pos = 19;
  std::int64_t millis = 0;
  if (pos < text.size() && text[pos] == '.') {
    std::size_t count = 0;
    for (++pos; pos < text.size() && text[pos] >= '0' && text[pos] <= '9'; ++pos, ++count) {
      if (count < 3) millis = millis * 10 + (text[pos] - '0');
    }
    if (count == 0) return fail(kTimeHintText);
    for (; count < 3; ++count) millis *= 10;
  }
  std::int64_t offset_s = 0;
  const std::string_view zone = text.substr(std::min(pos, text.size()));
  if (zone == "Z" || zone == "z") {
    offset_s = 0;
  } else if (zone.size() == 6 && (zone[0] == '+' || zone[0] == '-') && zone[3] == ':') {
    auto oh = digits(zone, 1, 2);
    auto om = digits(zone, 4, 2);
    if (!oh || !om || *oh > 23 || *om > 59) return fail(kTimeHintText);
    offset_s = (*oh * 3600 + *om * 60) * (zone[0] == '-' ? -1 : 1);
  } else {
    return fail(kTimeHintText);
  }
  auto date = civil_day(*year, *month, *day);
  if (!date || *hour > 23 || *minute > 59 || *second > 59) return fail(kTimeHintText);
  const std::int64_t seconds = day_number(*date) * 86400 + *hour * 3600 + *minute * 60 + *second - offset_s;
  return seconds * 1000 + millis;
}

Result<DailyTime> check_daily_time(std::string_view text) {
  if ((text.size() != 4 && text.size() != 5) || text.find(':') == std::string_view::npos) {
    return fail("每日时刻请使用 HH:mm 格式");
  }
  const std::size_t colon = text.find(':');
  auto hour = colon >= 1 && colon <= 2 ? digits(text, 0, colon) : std::nullopt;
  const std::size_t minute_digits = text.size() - colon - 1;
  auto minute = minute_digits >= 1 && minute_digits <= 2 ? digits(text, colon + 1, minute_digits) : std::nullopt;
  if (!hour || !minute || *hour > 23 || *minute > 59) return fail("每日时刻无效");
  return DailyTime{*hour, *minute};
}

Result<std::optional<std::int64_t>> validate_reminder_schedule(const domain::model::Schedule& schedule,
                                                               std::int64_t at_ms) {
  if (const auto* once = std::get_if<ScheduleOnce>(&schedule)) {
    auto at = reminder_time_hint(once->at);
    if (!at) return std::unexpected(at.error());
    return *at >= at_ms ? std::optional<std::int64_t>(*at) : std::nullopt;
  }
  if (const auto* interval = std::get_if<ScheduleInterval>(&schedule)) return next_interval(*interval, at_ms);
  return next_daily(std::get<ScheduleDaily>(schedule), at_ms);
}

Result<std::optional<std::int64_t>> next_plan_time(const domain::model::Schedule& schedule,
                                                   const domain::model::End& end, std::int64_t from_ms,
                                                   std::uint32_t emitted) {
  if (end.count && emitted >= *end.count) return std::optional<std::int64_t>();
  auto next = validate_reminder_schedule(schedule, from_ms);
  if (!next || !*next || !end.until) return next;
  auto until = reminder_time_hint(*end.until);
  if (!until) return std::unexpected(until.error());
  return **next > *until ? std::nullopt : next;
}

}  // namespace vurn::storage::db_reminders
