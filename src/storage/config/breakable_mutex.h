#pragma once
// BreakableMutex: a mutex that counts as broken once a holder ended
// abnormally (its guard was destroyed by an exception unwinding through it).
// Later lock attempts then fail with the caller's unavailability text, so
// that state a broken holder may have left half-changed is never used.
// Thread-safe; a guard must be released on the thread that took it.

#include <atomic>
#include <exception>
#include <mutex>
#include <utility>

#include "domain/error.h"

namespace vurn::storage {

class BreakableMutex {
 public:
  class Guard {
   public:
    Guard(Guard&& other) noexcept
        : owner_(std::exchange(other.owner_, nullptr)),
          lock_(std::move(other.lock_)),
          exceptions_(other.exceptions_) {}
    Guard& operator=(Guard&&) = delete;
    Guard(const Guard&) = delete;
    ~Guard() {
      if (owner_ != nullptr && std::uncaught_exceptions() > exceptions_) {
        owner_->broken_.store(true);
      }
    }

   private:
    friend class BreakableMutex;
    explicit Guard(BreakableMutex& owner)
        : owner_(&owner), lock_(owner.mutex_), exceptions_(std::uncaught_exceptions()) {}

    BreakableMutex* owner_;
    std::unique_lock<std::mutex> lock_;
    int exceptions_;
  };

  // Waits for the mutex; fails with `broken_text` when it is broken.
  Result<Guard> lock(const char* broken_text) {
    Guard guard(*this);
    if (broken_.load()) return fail(broken_text);
    return guard;
  }

  // Waits for the mutex whether or not it is broken.
  Guard lock_even_if_broken() { return Guard(*this); }

  bool broken() const { return broken_.load(); }

 private:
  std::mutex mutex_;
  std::atomic<bool> broken_{false};
};

}  // namespace vurn::storage
