#include "platform/clock/local_time.h"

#include <ctime>

namespace vurn::platform {

namespace {

std::optional<std::tm> local_tm(std::int64_t unix_ms) {
  // Floor division, so times before the epoch fall in the right second.
  std::int64_t seconds = unix_ms / 1000;
  if (unix_ms % 1000 < 0) --seconds;
  const auto t = static_cast<std::time_t>(seconds);
  std::tm tm{};
  if (!localtime_r(&t, &tm)) return std::nullopt;
  return tm;
}

}  // namespace

std::optional<std::chrono::year_month_day> local_date(std::int64_t unix_ms) {
  auto tm = local_tm(unix_ms);
  if (!tm) return std::nullopt;
  return std::chrono::year_month_day{std::chrono::year{tm->tm_year + 1900},
                                     std::chrono::month{static_cast<unsigned>(tm->tm_mon + 1)},
                                     std::chrono::day{static_cast<unsigned>(tm->tm_mday)}};
}

std::optional<LocalReading> local_reading(std::int64_t unix_ms) {
  auto tm = local_tm(unix_ms);
  if (!tm) return std::nullopt;
  LocalReading out;
  out.now_ms = unix_ms;
  out.date = std::chrono::year_month_day{std::chrono::year{tm->tm_year + 1900},
                                         std::chrono::month{static_cast<unsigned>(tm->tm_mon + 1)},
                                         std::chrono::day{static_cast<unsigned>(tm->tm_mday)}};
  out.offset_seconds = static_cast<std::int32_t>(tm->tm_gmtoff);
  return out;
}

std::optional<domain::notification_policy::LocalDateTime> local_date_time(std::int64_t unix_ms) {
  auto found = local_tm(unix_ms);
  if (!found) return std::nullopt;
  const std::tm& tm = *found;
  return domain::notification_policy::LocalDateTime{tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                                                    tm.tm_min};
}

}  // namespace vurn::platform
