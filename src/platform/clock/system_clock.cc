#include "platform/clock/system_clock.h"

#include "platform/clock/wall_clock.h"
#include "runtime/timer.h"

#include <thread>

namespace vurn::platform {
namespace {

class SystemClock final : public runtime::Clock {
 public:
  std::int64_t now_ms() const override { return unix_now_ms(); }
  SteadyTime steady_now() const override { return std::chrono::steady_clock::now(); }
  void sleep_until(SteadyTime deadline) const override { std::this_thread::sleep_until(deadline); }
  boost::asio::awaitable<void> wait_until(SteadyTime deadline) const override {
    return runtime::sleep_until(deadline);
  }
};

}  // namespace

std::shared_ptr<const runtime::Clock> system_clock() {
  static const auto clock = std::make_shared<const SystemClock>();
  return clock;
}

}  // namespace vurn::platform
