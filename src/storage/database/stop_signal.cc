/*
 * Keeps the flag with its waiters and the thread handle under two separate mutexes, so that a
 * join() blocked on the thread's end does not hold the lock that set() needs.
 */
#include "storage/database/stop_signal.h"

#include <functional>
#include <mutex>

namespace vurn::storage {

StopSignal::~StopSignal() {
  // The last holder may be the database thread itself.
  if (thread_.joinable()) thread_.detach();
}

void StopSignal::hold(std::thread thread) {
  std::lock_guard lock(thread_mutex_);
  thread_ = std::move(thread);
}

void StopSignal::join() {
  std::lock_guard lock(thread_mutex_);
  // Joining the calling thread would deadlock, hence the id test; a joined thread is no longer
  // joinable, so a second call falls through.
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

void StopSignal::set() {
  std::lock_guard lock(mutex_);
  stopped_ = true;
  // The flag changes first, under the same lock, because the predicate parked by wait_until()
  // reads it.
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
