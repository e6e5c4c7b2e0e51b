#include "platform/clock/wall_clock.h"

#include <algorithm>
#include <chrono>

namespace vurn::platform {

std::int64_t unix_now_ms() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  return std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

}  // namespace vurn::platform
