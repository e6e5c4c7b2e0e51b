#include "app/tasks/task_registry.h"

#include <chrono>

namespace vurn::app::tasks {

bool TaskRegistry::spawn(boost::asio::awaitable<void> task) {
  std::lock_guard lock(mutex_);
  if (closed_.load()) return false;
  tasks_.spawn(std::move(task));
  return true;
}

void TaskRegistry::abort_all() {
  {
    std::lock_guard lock(mutex_);
    closed_.store(true);
  }
  tasks_.abort_all();
}

boost::asio::awaitable<void> TaskRegistry::wait_idle() {
  // Waits in slices, so that no timer is armed with an unbounded deadline.
  for (;;) {
    const bool idle = co_await tasks_.drain(clock_->steady_now() + std::chrono::minutes(10), clock_);
    if (idle) co_return;
  }
}

}  // namespace vurn::app::tasks
