#pragma once
// AsyncMutex: a fair (FIFO) mutual-exclusion lock for coroutines; waiting
// suspends the coroutine, never a thread. Thread-safe.
//
// Broken state: when a guard is destroyed while an exception unwinds (its
// holder ended abnormally, possibly halfway through a change), the lock is
// broken for good and every later lock() answers kLockBrokenText.
//
//   auto guard = co_await mutex.lock();
//   if (!guard) co_return std::unexpected(guard.error());

#include "domain/error.h"
#include "runtime/lock_guard.h"

#include <boost/asio/awaitable.hpp>

#include <memory>
#include <optional>

namespace vurn::runtime {

class AsyncMutex {
 public:
  AsyncMutex();
  ~AsyncMutex();
  AsyncMutex(const AsyncMutex&) = delete;
  AsyncMutex& operator=(const AsyncMutex&) = delete;

  boost::asio::awaitable<Result<LockGuard>> lock();
  // nullopt while someone holds it; the broken error once broken.
  std::optional<Result<LockGuard>> try_lock();
  bool broken() const;

 private:
  class Core;
  std::shared_ptr<Core> core_;
};

}  // namespace vurn::runtime
