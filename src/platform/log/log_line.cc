/*
 * Formats the time, in UTC to the second, and the level that open a log line.
 */
#include "platform/log/log_line.h"

#include <cstdio>

namespace vurn::platform {

std::string_view log_level_text(LogLevel level) {
  switch (level) {
    case LogLevel::error: return "ERROR";
    case LogLevel::warn: return "WARN";
    case LogLevel::info: return "INFO";
    case LogLevel::debug: return "DEBUG";
    case LogLevel::trace: return "TRACE";
  }
  // Reached only by a value outside the enumerators.
  return "INFO";
}

std::string log_line_head(std::chrono::system_clock::time_point time, LogLevel level) {
  using namespace std::chrono;
  // floor rounds towards the past, so half a second before the epoch becomes 23:59:59 on
  // 1969-12-31, where a truncating cast would give midnight of 1970-01-01; seconds - day stays
  // between 0 and 86,399.
  const auto seconds = floor<std::chrono::seconds>(time);
  const auto day = floor<days>(seconds);
  const year_month_day date(day);
  const hh_mm_ss clock(seconds - day);
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "[%04d-%02u-%02uT%02d:%02d:%02dZ]", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
                static_cast<int>(clock.seconds().count()));
  std::string head = stamp;
  head += '[';
  head += log_level_text(level);
  head += "] ";
  return head;
}

}  // namespace vurn::platform
