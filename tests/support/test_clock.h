#pragma once
// TestClock: a clock that stands still until the test moves it. advance()
// moves wall and steady time together and wakes every wait whose deadline it
// reached. await_waits(n) blocks until the n-th wait on the clock has begun,
// so that a test moves time only once the thread or coroutine it means is
// waiting. advance_until(done, step, cap) moves time on step by step until
// something the test looks at has happened.
//
//   auto clock = std::make_shared<TestClock>(1'700'000'000'000);
//   std::thread worker([&] { clock->sleep_until(clock->steady_now() + 2s); });
//   clock->await_waits(1);
//   clock->advance(2s);   // the worker wakes
//   worker.join();

#include "runtime/clock.h"
#include "runtime/notify.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

namespace vurn::testing {

class TestClock final : public runtime::Clock {
 public:
  explicit TestClock(std::int64_t wall_ms = 1'700'000'000'000)
      : wall_ms_(wall_ms), steady_(std::chrono::steady_clock::now()) {}

  std::int64_t now_ms() const override {
    std::lock_guard lock(mutex_);
    ++wall_reads_;
    return wall_ms_;
  }
  // Reads of the wall time since the clock was made: a measure of how much
  // the code under test looked at.
  std::uint64_t wall_reads() const {
    std::lock_guard lock(mutex_);
    return wall_reads_;
  }
  SteadyTime steady_now() const override {
    std::lock_guard lock(mutex_);
    return steady_;
  }
  void sleep_until(SteadyTime deadline) const override {
    std::unique_lock lock(mutex_);
    ++waiting_;
    ++begun_;
    changed_.notify_all();
    changed_.wait(lock, [&] { return steady_ >= deadline; });
    --waiting_;
  }
  // Registered with the clock until advance() reaches the deadline; a
  // cancelled wait ends as a real timer does (operation_aborted).
  boost::asio::awaitable<void> wait_until(SteadyTime deadline) const override {
    auto due = std::make_shared<runtime::Notify>();
    Waiting waiting(*this, deadline, due);
    if (waiting.registered()) co_await due->wait();
  }

  void advance(std::chrono::milliseconds step) {
    std::lock_guard lock(mutex_);
    wall_ms_ += step.count();
    steady_ += step;
    // A wake given before its waiter parks is kept for it (a permit).
    const auto reached = dues_.upper_bound(steady_);
    for (auto due = dues_.begin(); due != reached; ++due) due->second->notify_one();
    dues_.erase(dues_.begin(), reached);
    changed_.notify_all();
  }
  // Moves time on by `step`, giving the waiters a real moment after each
  // step, until `done()` holds or `cap` of clock time has passed; returns
  // the clock time moved. A step waits (a bounded real while) for someone
  // to wait on the clock, so that time does not run on while the code under
  // test is busy between its waits.
  template <class Done>
  std::chrono::milliseconds advance_until(Done done, std::chrono::milliseconds step, std::chrono::milliseconds cap) {
    std::chrono::milliseconds moved{0};
    while (!done() && moved < cap) {
      for (int polls = 0; polls < 50 && waiting_count() == 0 && !done(); ++polls) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      if (done()) break;
      advance(step);
      moved += step;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return moved;
  }
  int waiting_count() const {
    std::lock_guard lock(mutex_);
    return waiting_;
  }
  // Waits begun since the clock was made.
  std::uint64_t waits_begun() const {
    std::lock_guard lock(mutex_);
    return begun_;
  }
  // Blocks until `count` waits have begun since the clock was made.
  void await_waits(std::uint64_t count) const {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return begun_ >= count; });
  }

 private:
  using Dues = std::multimap<SteadyTime, std::shared_ptr<runtime::Notify>>;

  // Counts a wait while it lasts and registers its deadline when not yet due.
  class Waiting {
   public:
    Waiting(const TestClock& clock, SteadyTime deadline, std::shared_ptr<runtime::Notify> due)
        : clock_(clock), deadline_(deadline) {
      std::lock_guard lock(clock_.mutex_);
      ++clock_.waiting_;
      ++clock_.begun_;
      if (clock_.steady_ < deadline) {
        due_ = due;
        clock_.dues_.emplace(deadline, std::move(due));
      }
      clock_.changed_.notify_all();
    }
    // advance() removes what it wakes; a wait cancelled before its deadline
    // is still registered.
    ~Waiting() {
      std::lock_guard lock(clock_.mutex_);
      --clock_.waiting_;
      auto [it, end] = clock_.dues_.equal_range(deadline_);
      while (it != end && it->second != due_) ++it;
      if (due_ && it != end) clock_.dues_.erase(it);
    }
    Waiting(const Waiting&) = delete;
    Waiting& operator=(const Waiting&) = delete;
    bool registered() const { return due_ != nullptr; }

   private:
    const TestClock& clock_;
    SteadyTime deadline_;
    std::shared_ptr<runtime::Notify> due_;
  };

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  mutable int waiting_ = 0;
  mutable std::uint64_t begun_ = 0;
  mutable std::uint64_t wall_reads_ = 0;
  mutable Dues dues_;
  std::int64_t wall_ms_;
  SteadyTime steady_;
};

}  // namespace vurn::testing
