#include "storage/database/stop_signal.h"

#include <functional>
#include <mutex>

namespace vurn::storage {

void StopSignal::set() {
  std::lock_guard lock(mutex_);
  stopped_ = true;
  grant_all();
}

bool StopSignal::is_set() const {
  std::lock_guard lock(mutex_);
  return stopped_;
}

boost::asio::awaitable<bool> StopSignal::wait_until(Clock::time_point deadline,
                                                    std::shared_ptr<const runtime::Clock> clock) {
  auto self = shared_from_this();  // the signal outlives the wait
  std::function<bool()> stopped = [this] { return stopped_; };
  co_return co_await park(stopped, 0, deadline, std::move(clock));
}

}  // namespace vurn::storage
