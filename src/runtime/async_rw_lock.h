#pragma once
// AsyncRwLock: a fair (FIFO) read-write lock for coroutines: many readers or
// one writer. A waiting writer holds back readers that arrive after it, so
// writers are never starved. Thread-safe.
//
// Broken state: a write guard destroyed while an exception unwinds breaks the
// lock for good; later read() and write() answer kLockBrokenText. Readers
// change nothing, so an abnormal reader does not break it.

#include "domain/error.h"
#include "runtime/lock_guard.h"

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <memory>

namespace vurn::runtime {

class AsyncRwLock {
 public:
  AsyncRwLock();
  ~AsyncRwLock();
  AsyncRwLock(const AsyncRwLock&) = delete;
  AsyncRwLock& operator=(const AsyncRwLock&) = delete;

  boost::asio::awaitable<Result<LockGuard>> read();
  boost::asio::awaitable<Result<LockGuard>> write();
  bool broken() const;

 private:
  class Core;
  static boost::asio::awaitable<Result<LockGuard>> acquire(std::shared_ptr<Core> core, std::size_t tag);
  std::shared_ptr<Core> core_;
};

}  // namespace vurn::runtime
