#include "platform/clock/local_time.h"

#include <algorithm>
#include <ctime>

namespace vurn::platform {

namespace {

// Floor division, so times before the epoch fall in the right second.
std::int64_t floor_seconds(std::int64_t unix_ms) {
  std::int64_t seconds = unix_ms / 1000;
  if (unix_ms % 1000 < 0) --seconds;
  return seconds;
}

std::optional<std::tm> local_tm(std::int64_t unix_ms) {
  const auto t = static_cast<std::time_t>(floor_seconds(unix_ms));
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

std::vector<UtcOffsetSpan> utc_offsets(std::int64_t from_ms, std::int64_t to_ms) {
  const auto offset_at = [](std::int64_t ms) -> std::optional<std::int32_t> {
    auto tm = local_tm(ms);
    if (!tm) return std::nullopt;
    return static_cast<std::int32_t>(tm->tm_gmtoff);
  };
  auto first = offset_at(from_ms);
  if (!first) return {};
  std::vector<UtcOffsetSpan> out{{from_ms, *first}};
  std::int64_t before = from_ms;
  while (before < to_ms) {
    const std::int64_t after = std::min(before + kOffsetSampleMs, to_ms);
    auto offset = offset_at(after);
    if (!offset) return {};
    if (*offset != out.back().offset_seconds) {
      // The change lies in (before, after] and falls on a whole second:
      // halve to the first second with the new offset.
      std::int64_t low = floor_seconds(before);
      std::int64_t high = floor_seconds(after) + (after % 1000 != 0 ? 1 : 0);
      while (high - low > 1) {
        const std::int64_t middle = low + (high - low) / 2;
        auto seen = offset_at(middle * 1000);
        if (!seen) return {};
        (*seen == out.back().offset_seconds ? low : high) = middle;
      }
      out.push_back({high * 1000, *offset});
    }
    before = after;
  }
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
