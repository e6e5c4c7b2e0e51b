#pragma once
// ChangeCounter: the total of rows the database connection has changed,
// published by the database thread and read by any thread; a coroutine can
// wait for it to move past a count it has seen. Thread-safe;
// shared through a shared_ptr (its waits need one).

#include "runtime/detail/wait_core.h"

#include <boost/asio/awaitable.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>

namespace vurn::storage {

class ChangeCounter final : public runtime::detail::WaitCore {
 public:
  std::uint64_t load() const { return count_.load(std::memory_order_acquire); }

  // Stores `total` and wakes every waiter when it differs from the last one.
  void publish(std::uint64_t total) {
    if (count_.load(std::memory_order_relaxed) == total) return;
    std::lock_guard lock(mutex_);
    count_.store(total, std::memory_order_release);
    grant_all();
  }

  // Ends once the count differs from `seen` (at once when it already does).
  boost::asio::awaitable<void> wait_past(std::uint64_t seen) {
    auto self = shared_from_this();  // the counter outlives the wait
    std::function<bool()> moved = [this, seen] { return count_.load(std::memory_order_relaxed) != seen; };
    co_await park(moved);
  }

 private:
  std::atomic<std::uint64_t> count_{0};
};

}  // namespace vurn::storage
