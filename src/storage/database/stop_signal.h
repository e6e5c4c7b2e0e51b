#pragma once
// StopSignal: set once by the database thread when its connection is closed,
// just before the thread ends; never reset. Shared by the thread and every
// Database handle; thread-safe.

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace vurn::storage {

class StopSignal {
 public:
  void set();
  bool is_set() const;
  // True once set; false when `timeout` passed first. Blocks the caller.
  bool wait_for(std::chrono::milliseconds timeout) const;

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  bool stopped_ = false;
};

}  // namespace vurn::storage
