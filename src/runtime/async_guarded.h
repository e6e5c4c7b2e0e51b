#pragma once
// AsyncGuarded<T>: a value behind an AsyncMutex, for state that coroutines
// share and may hold across an await. Thread-safe; the access keeps the lock
// until it is destroyed. A holder that ended by an exception breaks the lock
// for good (see async_mutex.h).
//
//   auto state = co_await guarded.lock();
//   if (!state) co_return std::unexpected(state.error());
//   (*state)->paused = true;

#include <utility>

#include <boost/asio/awaitable.hpp>

#include "domain/error.h"
#include "runtime/async_mutex.h"
#include "runtime/lock_guard.h"

namespace vurn::runtime {

template <class T>
class AsyncGuarded {
 public:
  class Access {
   public:
    T& operator*() const { return *value_; }
    T* operator->() const { return value_; }
    void unlock() { guard_.unlock(); }

   private:
    friend class AsyncGuarded;
    Access(LockGuard guard, T* value) : guard_(std::move(guard)), value_(value) {}
    LockGuard guard_;
    T* value_;
  };

  AsyncGuarded() = default;
  explicit AsyncGuarded(T value) : value_(std::move(value)) {}
  AsyncGuarded(const AsyncGuarded&) = delete;
  AsyncGuarded& operator=(const AsyncGuarded&) = delete;

  boost::asio::awaitable<Result<Access>> lock() {
    auto guard = co_await mutex_.lock();
    if (!guard) co_return std::unexpected(guard.error());
    co_return Access(std::move(*guard), &value_);
  }
  bool broken() const { return mutex_.broken(); }

 private:
  AsyncMutex mutex_;
  T value_{};
};

}  // namespace vurn::runtime
