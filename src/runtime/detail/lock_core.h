#pragma once
// LockCore: the shared state of a lock or semaphore whose acquisitions are
// LockGuards. `release` is told whether the holder ended abnormally.

#include "runtime/detail/wait_core.h"

#include <atomic>
#include <cstddef>

namespace vurn::runtime::detail {

class LockCore : public WaitCore {
 public:
  virtual void release(std::size_t tag, bool abnormal) = 0;
  bool broken() const { return broken_.load(); }

 protected:
  void mark_broken() { broken_.store(true); }

 private:
  std::atomic<bool> broken_{false};
};

}  // namespace vurn::runtime::detail
