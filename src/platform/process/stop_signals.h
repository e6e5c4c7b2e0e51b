#pragma once
// The requests to stop this process (SIGTERM, SIGINT, SIGHUP), taken as
// values instead of handlers: `block` holds them for the calling thread and
// every thread it starts later, and `wait_for` answers which one came.
// Block before any other thread is started.

#include <chrono>
#include <optional>

namespace vurn::platform {

class StopSignals {
 public:
  static StopSignals block();

  // The signal number, or absent when `timeout` passed first.
  std::optional<int> wait_for(std::chrono::milliseconds timeout) const;

 private:
  StopSignals() = default;
};

}  // namespace vurn::platform
