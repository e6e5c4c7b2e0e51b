/*
 * Keeps one ownership flag in a shared core: lock() parks the coroutine until the flag is its own,
 * and release() passes ownership on or clears the flag.
 */
#include "runtime/async_mutex.h"

#include "runtime/detail/lock_core.h"
#include "runtime/lock_broken.h"

namespace vurn::runtime {

class AsyncMutex::Core : public detail::LockCore {
 public:
  bool try_take_locked() {
    // Called with mutex_ held. A newcomer is refused while others wait, even if the lock is free,
    // so it cannot overtake them.
    if (locked_ || has_waiters()) return false;
    locked_ = true;
    return true;
  }
  bool try_take() {
    std::lock_guard lock(mutex_);
    return try_take_locked();
  }
  void release(std::size_t, bool abnormal) override {
    // Marked before the grant, so that the next owner finds the lock broken when it wakes.
    if (abnormal) mark_broken();
    std::lock_guard lock(mutex_);
    if (has_waiters()) {
      grant_front();  // ownership passes straight to the next waiter
    } else {
      locked_ = false;
    }
  }

 private:
  bool locked_ = false;
};

AsyncMutex::AsyncMutex() : core_(std::make_shared<Core>()) {}
AsyncMutex::~AsyncMutex() = default;

boost::asio::awaitable<Result<LockGuard>> AsyncMutex::lock() {
  // This copy keeps the core alive while the coroutine is suspended.
  auto core = core_;
  if (core->broken()) co_return std::unexpected(lock_broken_error());
  std::function<bool()> ready = [c = core.get()] { return c->try_take_locked(); };
  co_await core->park(ready);
  LockGuard guard(core, 0);
  // Broken while we waited: the guard passes the lock on as it goes.
  if (core->broken()) co_return std::unexpected(lock_broken_error());
  co_return std::move(guard);
}

std::optional<Result<LockGuard>> AsyncMutex::try_lock() {
  if (core_->broken()) return Result<LockGuard>(std::unexpected(lock_broken_error()));
  if (!core_->try_take()) return std::nullopt;
  return Result<LockGuard>(LockGuard(core_, 0));
}

bool AsyncMutex::broken() const { return core_->broken(); }

}  // namespace vurn::runtime
