#pragma once
// StopSignal: set once by the database thread when its connection is closed,
// just before the thread ends; never reset. Shared by the thread and every
// Database handle through a shared_ptr (its waits need one); thread-safe.
// It also holds the thread, for the one shutdown that joins it; a thread
// nobody joins is detached with the signal.

#include "runtime/clock.h"
#include "runtime/detail/wait_core.h"

#include <boost/asio/awaitable.hpp>

#include <memory>
#include <mutex>
#include <thread>

namespace vurn::storage {

class StopSignal final : public runtime::detail::WaitCore {
 public:
  ~StopSignal() override;

  void set();
  bool is_set() const;
  // True once set (at once when it is); false when `deadline`, a steady time
  // of `clock`, came first.
  boost::asio::awaitable<bool> wait_until(Clock::time_point deadline, std::shared_ptr<const runtime::Clock> clock);

  // Takes the database thread, once, from the opener that started it.
  void hold(std::thread thread);
  // Waits for the end of the held thread, once the signal is set: only the
  // thread's last steps after set() remain. Later calls, and a call on that
  // thread itself, return at once.
  void join();

 private:
  bool stopped_ = false;  // under mutex_
  std::mutex thread_mutex_;
  std::thread thread_;  // under thread_mutex_
};

}  // namespace vurn::storage
