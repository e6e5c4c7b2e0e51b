#pragma once
// StopSignal: the service's one stop flag. False at start; any holder raises
// it to stop the service, and it never goes back. The main task waits for
// it; the native host, the service context and the control server raise it.
// Thread-safe; shared by reference count.

#include <boost/asio/awaitable.hpp>

#include <atomic>
#include <chrono>

#include "runtime/notify.h"

namespace vurn::service {

class StopSignal {
 public:
  void raise();
  bool raised() const { return raised_.load(); }
  // True once raised; false when `timeout` passed first.
  boost::asio::awaitable<bool> wait_for(std::chrono::steady_clock::duration timeout);
  // Ends once raised.
  boost::asio::awaitable<void> wait();

 private:
  std::atomic<bool> raised_{false};
  runtime::Notify changed_;
};

}  // namespace vurn::service
