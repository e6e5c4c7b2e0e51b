#include "runtime/semaphore.h"

#include "runtime/detail/lock_core.h"

namespace vurn::runtime {

class Semaphore::Core : public detail::LockCore {
 public:
  explicit Core(std::size_t permits) : permits_(permits) {}

  bool try_take_locked(std::size_t count) {
    if (has_waiters() || permits_ < count) return false;
    permits_ -= count;
    return true;
  }
  bool try_take(std::size_t count) {
    std::lock_guard lock(mutex_);
    return try_take_locked(count);
  }
  void release(std::size_t count, bool) override {
    std::lock_guard lock(mutex_);
    permits_ += count;
    pump();
  }
  std::size_t available() const {
    std::lock_guard lock(mutex_);
    return permits_;
  }

 protected:
  void on_waiter_left() override { pump(); }

 private:
  void pump() {
    while (has_waiters() && front_tag() <= permits_) {
      permits_ -= front_tag();
      grant_front();
    }
  }

  std::size_t permits_;
};

Semaphore::Semaphore(std::size_t permits) : core_(std::make_shared<Core>(permits)) {}
Semaphore::~Semaphore() = default;

boost::asio::awaitable<LockGuard> Semaphore::acquire(std::size_t count) {
  auto core = core_;
  std::function<bool()> ready = [c = core.get(), count] { return c->try_take_locked(count); };
  co_await core->park(ready, count);
  co_return LockGuard(core, count);
}

std::optional<LockGuard> Semaphore::try_acquire(std::size_t count) {
  if (!core_->try_take(count)) return std::nullopt;
  return LockGuard(core_, count);
}

void Semaphore::add_permits(std::size_t count) { core_->release(count, false); }

std::size_t Semaphore::available() const { return core_->available(); }

}  // namespace vurn::runtime
