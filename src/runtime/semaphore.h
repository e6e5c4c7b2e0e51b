#pragma once
// Semaphore: a count of permits for coroutines, handed out in FIFO order (a
// large request at the front holds back smaller ones behind it). Thread-safe.
// A permit is returned when its LockGuard is destroyed.

#include "runtime/lock_guard.h"

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <memory>
#include <optional>

namespace vurn::runtime {

class Semaphore {
 public:
  explicit Semaphore(std::size_t permits);
  ~Semaphore();
  Semaphore(const Semaphore&) = delete;
  Semaphore& operator=(const Semaphore&) = delete;

  boost::asio::awaitable<LockGuard> acquire(std::size_t count = 1);
  std::optional<LockGuard> try_acquire(std::size_t count = 1);
  // Adds permits for good (no guard gives them back).
  void add_permits(std::size_t count);
  std::size_t available() const;

 private:
  class Core;
  std::shared_ptr<Core> core_;
};

}  // namespace vurn::runtime
