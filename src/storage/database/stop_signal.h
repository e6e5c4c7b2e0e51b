#pragma once
// StopSignal: set once by the database thread when its connection is closed,
// just before the thread ends; never reset. Shared by the thread and every
// Database handle through a shared_ptr (its waits need one); thread-safe.

#include "runtime/clock.h"
#include "runtime/detail/wait_core.h"

#include <boost/asio/awaitable.hpp>

#include <memory>

namespace vurn::storage {

class StopSignal final : public runtime::detail::WaitCore {
 public:
  void set();
  bool is_set() const;
  // True once set (at once when it is); false when `deadline`, a steady time
  // of `clock`, came first.
  boost::asio::awaitable<bool> wait_until(Clock::time_point deadline, std::shared_ptr<const runtime::Clock> clock);

 private:
  bool stopped_ = false;  // under mutex_
};

}  // namespace vurn::storage
