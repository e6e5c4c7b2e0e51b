#include "service/stop_signal.h"

namespace vurn::service {

void StopSignal::raise() {
  if (raised_.exchange(true)) return;
  changed_.notify_all();
  // Kept for a waiter that read the flag just before it was raised.
  changed_.notify_one();
}

boost::asio::awaitable<bool> StopSignal::wait_for(std::chrono::steady_clock::duration timeout) {
  if (raised()) co_return true;
  co_await changed_.wait_for(timeout);
  co_return raised();
}

boost::asio::awaitable<void> StopSignal::wait() {
  while (!raised()) co_await changed_.wait();
}

}  // namespace vurn::service
