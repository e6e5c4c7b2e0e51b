#pragma once
// Guarded<T>: a value behind a blocking std::mutex, for state that plain
// threads share (the database thread among them) and that is held only for a
// few statements. Thread-safe.
//
// Broken state: when an Access is destroyed while an exception unwinds, the
// value may be half changed; the mutex is broken for good and every later
// lock() answers kLockBrokenText.
//
//   auto slot = guarded.lock();
//   if (!slot) return std::unexpected(slot.error());
//   (*slot)->field = 1;

#include "domain/error.h"
#include "runtime/lock_broken.h"

#include <atomic>
#include <exception>
#include <mutex>
#include <optional>
#include <utility>

namespace vurn::runtime {

template <class T>
class Guarded {
 public:
  class Access {
   public:
    Access(Access&& other) noexcept
        : owner_(std::exchange(other.owner_, nullptr)), exceptions_at_lock_(other.exceptions_at_lock_) {}
    Access& operator=(Access&&) = delete;
    ~Access() {
      if (!owner_) return;
      if (std::uncaught_exceptions() > exceptions_at_lock_) owner_->broken_.store(true);
      owner_->mutex_.unlock();
    }
    T& operator*() const { return owner_->value_; }
    T* operator->() const { return &owner_->value_; }

   private:
    friend class Guarded;
    explicit Access(Guarded* owner) : owner_(owner), exceptions_at_lock_(std::uncaught_exceptions()) {}
    Guarded* owner_;
    int exceptions_at_lock_;
  };

  Guarded() = default;
  explicit Guarded(T value) : value_(std::move(value)) {}
  Guarded(const Guarded&) = delete;
  Guarded& operator=(const Guarded&) = delete;

  Result<Access> lock() {
    mutex_.lock();
    if (broken_.load()) {
      mutex_.unlock();
      return std::unexpected(lock_broken_error());
    }
    return Access(this);
  }
  // Without waiting: empty while another holder has it.
  Result<std::optional<Access>> try_lock() {
    if (!mutex_.try_lock()) return std::optional<Access>();
    if (broken_.load()) {
      mutex_.unlock();
      return std::unexpected(lock_broken_error());
    }
    return std::optional<Access>(Access(this));
  }
  bool broken() const { return broken_.load(); }

 private:
  std::mutex mutex_;
  std::atomic<bool> broken_{false};
  T value_{};
};

}  // namespace vurn::runtime
