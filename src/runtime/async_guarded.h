#pragma once
// AsyncGuarded<T>: a value behind an AsyncMutex, for state that coroutines
// share and may hold across an await. Thread-safe; the access keeps the lock
// until it is destroyed. A holder that ended by an exception breaks the lock
// for good (see async_mutex.h). An optional release hook sees the value each
// time a holder lets go, still under the lock, so that a copy of what
// readers need can be kept where they do not wait for the lock.
//
//   auto state = co_await guarded.lock();
//   if (!state) co_return std::unexpected(state.error());
//   (*state)->paused = true;

#include <functional>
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
    Access(Access&&) noexcept = default;
    Access& operator=(Access&& other) noexcept {
      if (this != &other) {
        released();
        guard_ = std::move(other.guard_);
        value_ = other.value_;
        hook_ = other.hook_;
      }
      return *this;
    }
    ~Access() { released(); }
    T& operator*() const { return *value_; }
    T* operator->() const { return value_; }
    void unlock() {
      released();
      guard_.unlock();
    }

   private:
    friend class AsyncGuarded;
    Access(LockGuard guard, T* value, const std::function<void(const T&)>* hook)
        : guard_(std::move(guard)), value_(value), hook_(hook) {}
    void released() noexcept {
      if (!guard_.owns() || hook_ == nullptr || !*hook_) return;
      try {
        (*hook_)(*value_);
      } catch (...) {
      }
    }
    LockGuard guard_;
    T* value_;
    const std::function<void(const T&)>* hook_;
  };

  AsyncGuarded() = default;
  explicit AsyncGuarded(T value) : value_(std::move(value)) {}
  AsyncGuarded(const AsyncGuarded&) = delete;
  AsyncGuarded& operator=(const AsyncGuarded&) = delete;

  boost::asio::awaitable<Result<Access>> lock() {
    auto guard = co_await mutex_.lock();
    if (!guard) co_return std::unexpected(guard.error());
    co_return Access(std::move(*guard), &value_, &on_release_);
  }
  bool broken() const { return mutex_.broken(); }
  // Set before the first lock; runs on every release with the value.
  void set_release_hook(std::function<void(const T&)> hook) { on_release_ = std::move(hook); }

 private:
  AsyncMutex mutex_;
  T value_{};
  std::function<void(const T&)> on_release_;
};

}  // namespace vurn::runtime
