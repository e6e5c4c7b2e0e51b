#include "runtime/notify.h"

#include <boost/asio/experimental/awaitable_operators.hpp>

#include "runtime/detail/wait_core.h"

namespace vurn::runtime {

class Notify::Core : public detail::WaitCore {
 public:
  void notify_one() {
    std::lock_guard lock(mutex_);
    if (has_waiters()) {
      grant_front();
    } else {
      permit_ = true;
    }
  }
  void notify_all() {
    std::lock_guard lock(mutex_);
    grant_all();
  }
  boost::asio::awaitable<bool> wait(std::optional<Clock::time_point> deadline) {
    std::function<bool()> ready = [this] {
      if (!permit_) return false;
      permit_ = false;
      return true;
    };
    co_return co_await park(ready, 0, deadline);
  }

 private:
  bool permit_ = false;
};

Notify::Notify() : core_(std::make_shared<Core>()) {}
Notify::~Notify() = default;

void Notify::notify_one() { core_->notify_one(); }
void Notify::notify_all() { core_->notify_all(); }

boost::asio::awaitable<void> Notify::wait() {
  auto core = core_;
  co_await core->wait(std::nullopt);
}

boost::asio::awaitable<bool> Notify::wait_until(std::chrono::steady_clock::time_point deadline) {
  auto core = core_;
  co_return co_await core->wait(deadline);
}

boost::asio::awaitable<bool> Notify::wait_for(std::chrono::steady_clock::duration timeout) {
  return wait_until(std::chrono::steady_clock::now() + timeout);
}

boost::asio::awaitable<bool> Notify::wait_until(const Clock& clock, Clock::SteadyTime deadline) {
  using namespace boost::asio::experimental::awaitable_operators;
  auto core = core_;
  const auto outcome = co_await (core->wait(std::nullopt) || clock.wait_until(deadline));
  co_return outcome.index() == 0;
}

}  // namespace vurn::runtime
