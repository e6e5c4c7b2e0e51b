#include "platform/local_time.h"

#include <ctime>

namespace vurn::platform {

std::optional<domain::notification_policy::LocalDateTime> local_date_time(std::int64_t unix_ms) {
  // Floor division, so times before the epoch fall in the right second.
  std::int64_t seconds = unix_ms / 1000;
  if (unix_ms % 1000 < 0) --seconds;
  const auto t = static_cast<std::time_t>(seconds);
  std::tm tm{};
  if (!localtime_r(&t, &tm)) return std::nullopt;
  return domain::notification_policy::LocalDateTime{tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                                                    tm.tm_min};
}

}  // namespace vurn::platform
