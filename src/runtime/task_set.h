#pragma once
// TaskSet: a group of coroutines that can be aborted together and drained
// with a deadline (the service's workers and connections). Thread-safe.
// Each task runs on a strand of its own, so that an abort (a terminal
// cancellation, raised at the task's current or next wait) never races the
// task itself. A task's exception ends only that task.
//
//   TaskSet workers(runtime.executor());
//   workers.spawn(delivery_loop(core));
//   if (!co_await workers.drain(now + 3s)) { workers.abort_all(); ... }

#include "runtime/clock.h"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstddef>
#include <memory>

namespace vurn::runtime {

class TaskSet {
 public:
  explicit TaskSet(boost::asio::any_io_executor executor);
  // Aborts whatever still runs.
  ~TaskSet();
  TaskSet(const TaskSet&) = delete;
  TaskSet& operator=(const TaskSet&) = delete;

  void spawn(boost::asio::awaitable<void> task);
  // Runs the task on `strand` (which must be a strand) instead of a new one,
  // so that it shares its caller's serialisation.
  void spawn_on(const boost::asio::any_io_executor& strand, boost::asio::awaitable<void> task);
  // Aborts every running task and refuses new ones: a task spawned later is
  // dropped without running.
  void close();
  bool closed() const;
  // Asks every running task to end; returns at once.
  void abort_all();
  // True once every task has ended, false when the deadline came first. The
  // deadline is a steady time of `clock` (of the steady clock when empty).
  boost::asio::awaitable<bool> drain(std::chrono::steady_clock::time_point deadline,
                                     std::shared_ptr<const Clock> clock = nullptr);
  // Tasks that have not ended yet.
  std::size_t size() const;
  // Tasks that ended by an exception (an abort included).
  std::size_t failed() const;

 private:
  class Core;
  boost::asio::any_io_executor executor_;
  std::shared_ptr<Core> core_;
};

}  // namespace vurn::runtime
