#pragma once
// TaskRegistry: the core's spawner. Tasks spawned through it (the workers
// and their per-item tasks) are tracked while they run; abort_all closes it
// for good (later spawns are dropped) and aborts what runs; wait_idle waits
// until nothing runs. Thread-safe.

#include <atomic>
#include <memory>
#include <mutex>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "platform/clock/system_clock.h"
#include "runtime/clock.h"
#include "runtime/task_set.h"

namespace vurn::app::tasks {

class TaskRegistry {
 public:
  explicit TaskRegistry(boost::asio::any_io_executor executor,
                        std::shared_ptr<const runtime::Clock> clock = platform::system_clock())
      : clock_(std::move(clock)), tasks_(std::move(executor)) {}

  // False, and `task` dropped unrun, once the registry is closed.
  bool spawn(boost::asio::awaitable<void> task);
  void abort_all();
  // Returns when no tracked task runs; the caller bounds the wait.
  boost::asio::awaitable<void> wait_idle();

  bool closed() const { return closed_.load(); }
  std::size_t size() const { return tasks_.size(); }

 private:
  std::mutex mutex_;  // orders spawns against the close
  std::atomic<bool> closed_{false};
  std::shared_ptr<const runtime::Clock> clock_;
  runtime::TaskSet tasks_;
};

}  // namespace vurn::app::tasks
