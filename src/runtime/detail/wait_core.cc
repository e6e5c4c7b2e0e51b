#include "runtime/detail/wait_core.h"

#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/cancellation_type.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/execution/context.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/query.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <atomic>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace vurn::runtime::detail {

namespace asio = boost::asio;
using boost::system::error_code;

namespace {

// Counts the waiters of one execution context being resumed, from whatever
// thread grants them; the context's destruction waits until none is. Once
// the resumption is posted, its coroutine may run, end the owner's
// block_on() and let the owner destroy the runtime, while the granting
// thread (the database thread, a blocking one) is still inside the post
// and holds the waiter's claim on the context's work. A waiter granted
// after the context shut down (a blocking task that outlived its runtime)
// finds the gate closed and leaves the context alone.
class GateState {
 public:
  // False once the context shut down: nothing of it may be touched then.
  bool enter() {
    in_flight_.fetch_add(1, std::memory_order_seq_cst);
    if (!closed_.load(std::memory_order_seq_cst)) return true;
    leave();
    return false;
  }
  // The last touch of the context's memory by the resuming thread.
  void leave() { in_flight_.fetch_sub(1, std::memory_order_release); }
  // Every later enter() fails; waits out the resumptions in flight.
  void close() {
    closed_.store(true, std::memory_order_seq_cst);
    while (in_flight_.load(std::memory_order_acquire) != 0) std::this_thread::yield();
  }

 private:
  std::atomic<std::size_t> in_flight_{0};
  std::atomic<bool> closed_{false};
};

class ResumeGate final : public asio::execution_context::service {
 public:
  using key_type = ResumeGate;
  static inline asio::execution_context::id id;

  explicit ResumeGate(asio::execution_context& context) : asio::execution_context::service(context) {}

  const std::shared_ptr<GateState>& state() const { return state_; }

 private:
  // Runs first of the context's services (the last one made): the
  // scheduler is still whole while the resumptions in flight end, which
  // takes microseconds.
  void shutdown() override { state_->close(); }

  std::shared_ptr<GateState> state_ = std::make_shared<GateState>();
};

// What a waiter granted after its context shut down still holds of that
// context (a handler, its claim on the context's work): destroying it would
// touch freed memory, so it is kept, reachable, until the process ends.
// Only a task that outlives its runtime (at exit) leaves anything here.
void keep_unrun(std::move_only_function<void(error_code, bool)> resume, std::move_only_function<void()> disarm) {
  struct Kept {
    std::move_only_function<void(error_code, bool)> resume;
    std::move_only_function<void()> disarm;
  };
  static std::mutex mutex;
  static auto* kept = new std::vector<Kept>();
  std::lock_guard lock(mutex);
  kept->push_back(Kept{std::move(resume), std::move(disarm)});
}

}  // namespace

struct Waiter {
  // Posts the coroutine's resumption to its own executor; called once.
  std::move_only_function<void(error_code, bool)> resume;
  std::size_t tag = 0;
  bool queued = false;
  std::list<std::shared_ptr<Waiter>>::iterator position;
  // Ends the wait for the deadline early; posts, never runs it inline.
  std::move_only_function<void()> disarm;
  // The gate of the context that `resume` and `disarm` post to.
  std::shared_ptr<GateState> gate;

  // Resumes the waiter; the caller holds the core's mutex and has unlinked it.
  void finish(error_code ec, bool granted) {
    queued = false;
    if (!gate->enter()) {
      keep_unrun(std::move(resume), std::move(disarm));
      return;
    }
    {
      // Both go, with what they hold of the context, inside the gate.
      auto end_deadline = std::move(disarm);
      auto run = std::move(resume);
      if (end_deadline) end_deadline();
      run(ec, granted);
    }
    gate->leave();
  }
};

namespace {

// Starts the wait for `deadline` on `executor`; `expired` runs when it comes.
// Returns what ends the wait early.
std::move_only_function<void()> arm_deadline(const asio::any_io_executor& executor,
                                             WaitCore::Clock::time_point deadline,
                                             std::shared_ptr<const runtime::Clock> clock,
                                             std::function<void()> expired) {
  if (!clock) {
    auto timer = std::make_shared<asio::steady_timer>(executor, deadline);
    timer->async_wait([expired](error_code ec) {
      if (!ec) expired();
    });
    // The timer belongs to the waiter's executor; cancel it there.
    return [timer] { asio::post(timer->get_executor(), [timer] { timer->cancel(); }); };
  }
  // The clock's wait runs on a strand of its own, where its cancellation is
  // raised; the completion keeps the signal alive for as long as it runs.
  auto strand = asio::make_strand(executor);
  auto signal = std::make_shared<asio::cancellation_signal>();
  asio::co_spawn(
      strand, [clock, deadline]() -> asio::awaitable<void> { co_await clock->wait_until(deadline); },
      asio::bind_cancellation_slot(signal->slot(), [expired, signal](std::exception_ptr error) {
        if (!error) expired();
      }));
  return [strand, signal] { asio::post(strand, [signal] { signal->emit(asio::cancellation_type::terminal); }); };
}

}  // namespace

WaitCore::~WaitCore() = default;

std::size_t WaitCore::front_tag() const { return queue_.front()->tag; }

void WaitCore::grant_front() {
  auto waiter = std::move(queue_.front());
  queue_.pop_front();
  waiter->finish({}, true);
}

void WaitCore::grant_all() {
  while (!queue_.empty()) grant_front();
}

void WaitCore::leave(const std::shared_ptr<Waiter>& waiter, bool cancelled) {
  std::lock_guard lock(mutex_);
  if (!waiter->queued) return;  // already granted
  queue_.erase(waiter->position);
  waiter->finish(cancelled ? error_code(asio::error::operation_aborted) : error_code(), false);
  on_waiter_left();
}

asio::awaitable<bool> WaitCore::park(const std::function<bool()>& ready, std::size_t tag,
                                     std::optional<Clock::time_point> deadline,
                                     std::shared_ptr<const runtime::Clock> clock) {
  auto self = shared_from_this();
  auto initiate = [self, &ready, tag, deadline, clock = std::move(clock)](auto handler) mutable {
    auto executor = asio::get_associated_executor(handler);
    auto slot = asio::get_associated_cancellation_slot(handler);
    auto work = asio::prefer(executor, asio::execution::outstanding_work.tracked);
    auto waiter = std::make_shared<Waiter>();
    waiter->tag = tag;
    waiter->gate = asio::use_service<ResumeGate>(asio::query(executor, asio::execution::context)).state();
    waiter->resume = [handler = std::move(handler), work](error_code ec, bool granted) mutable {
      asio::post(work, [handler = std::move(handler), ec, granted]() mutable {
        std::move(handler)(ec, granted);
      });
    };
    std::weak_ptr<WaitCore> weak_core = self;
    std::weak_ptr<Waiter> weak_waiter = waiter;
    auto leave = [weak_core, weak_waiter](bool cancelled) {
      auto core = weak_core.lock();
      auto w = weak_waiter.lock();
      if (core && w) core->leave(w, cancelled);
    };
    std::lock_guard lock(self->mutex_);
    if (ready()) {
      waiter->finish({}, true);
      return;
    }
    waiter->queued = true;
    waiter->position = self->queue_.insert(self->queue_.end(), waiter);
    // Armed once queued, under the lock: a deadline or a cancellation that
    // comes at once finds the waiter in the queue, and no grant comes between.
    if (deadline) waiter->disarm = arm_deadline(executor, *deadline, std::move(clock), [leave] { leave(false); });
    if (slot.is_connected()) {
      slot.assign([leave](asio::cancellation_type) { leave(true); });
    }
  };
  co_return co_await asio::async_initiate<const asio::use_awaitable_t<>&, void(error_code, bool)>(
      std::move(initiate), asio::use_awaitable);
}

}  // namespace vurn::runtime::detail
