#pragma once
// WaitCore: the FIFO of suspended coroutines behind every waiting primitive of
// the runtime. Thread-safe: `mutex_` guards the queue and the owner's state.
// A waiter is resumed exactly once, on its own executor, by a grant, by the
// cancellation of its coroutine (operation_aborted) or by its deadline.

#include "runtime/clock.h"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstddef>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>

namespace vurn::runtime::detail {

struct Waiter;

class WaitCore : public std::enable_shared_from_this<WaitCore> {
 public:
  using Clock = std::chrono::steady_clock;

  WaitCore() = default;
  WaitCore(const WaitCore&) = delete;
  WaitCore& operator=(const WaitCore&) = delete;
  virtual ~WaitCore();

  // `ready` must outlive the wait: pass a named local, not a temporary (g++ 12
  // may destroy temporaries of a co_await expression twice).
  // Runs `ready` under the lock; when it answers true the caller goes on at
  // once (answer true). Else the caller is queued with `tag` (what it asks
  // for; the owner gives it a meaning) until a grant (true) or the deadline
  // (false). Cancelling the caller removes it from the queue and throws
  // boost::system::system_error(operation_aborted). The deadline is a steady
  // time of `clock`, or of the steady clock itself when none is given.
  boost::asio::awaitable<bool> park(const std::function<bool()>& ready, std::size_t tag = 0,
                                    std::optional<Clock::time_point> deadline = std::nullopt,
                                    std::shared_ptr<const runtime::Clock> clock = nullptr);

 protected:
  // All of the following run with `mutex_` held.
  bool has_waiters() const { return !queue_.empty(); }
  std::size_t front_tag() const;
  // Removes the first waiter and resumes it as granted.
  void grant_front();
  void grant_all();
  // A waiter left the queue without a grant; owners whose front waiter may
  // have blocked the others grant again here.
  virtual void on_waiter_left() {}

  mutable std::mutex mutex_;

 private:
  friend struct Waiter;
  void leave(const std::shared_ptr<Waiter>& waiter, bool cancelled);

  std::list<std::shared_ptr<Waiter>> queue_;
};

}  // namespace vurn::runtime::detail
