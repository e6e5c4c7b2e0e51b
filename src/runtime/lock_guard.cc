#include "runtime/lock_guard.h"

#include "runtime/detail/lock_core.h"

#include <exception>
#include <utility>

namespace vurn::runtime {

LockGuard::LockGuard(std::shared_ptr<detail::LockCore> core, std::size_t tag)
    : core_(std::move(core)), tag_(tag), exceptions_at_lock_(std::uncaught_exceptions()) {}

LockGuard::LockGuard(LockGuard&& other) noexcept
    : core_(std::move(other.core_)), tag_(other.tag_), exceptions_at_lock_(other.exceptions_at_lock_) {}

LockGuard& LockGuard::operator=(LockGuard&& other) noexcept {
  if (this != &other) {
    unlock();
    core_ = std::move(other.core_);
    tag_ = other.tag_;
    exceptions_at_lock_ = other.exceptions_at_lock_;
  }
  return *this;
}

LockGuard::~LockGuard() {
  if (auto core = std::move(core_)) core->release(tag_, std::uncaught_exceptions() > exceptions_at_lock_);
}

void LockGuard::unlock() {
  if (auto core = std::move(core_)) core->release(tag_, false);
}

}  // namespace vurn::runtime
