#pragma once
// LockGuard: one acquisition of an AsyncMutex, an AsyncRwLock or a Semaphore,
// released when the guard is destroyed (or by unlock()). Move-only; may be
// released on another thread than the one that acquired it. Destroyed while
// an exception unwinds, it tells the lock that its holder ended abnormally.

#include <cstddef>
#include <memory>

namespace vurn::runtime {

namespace detail {
class LockCore;
}

class LockGuard {
 public:
  LockGuard(std::shared_ptr<detail::LockCore> core, std::size_t tag);
  LockGuard(LockGuard&& other) noexcept;
  LockGuard& operator=(LockGuard&& other) noexcept;
  ~LockGuard();

  void unlock();
  bool owns() const { return core_ != nullptr; }

 private:
  std::shared_ptr<detail::LockCore> core_;
  std::size_t tag_;
  int exceptions_at_lock_;
};

}  // namespace vurn::runtime
