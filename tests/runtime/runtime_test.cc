#include "runtime/runtime.h"

#include "runtime/notify.h"
#include "runtime/oneshot.h"
#include "runtime/runtime_fixture.h"
#include "runtime/timer.h"
#include "support/one_processor.h"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/this_coro.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <latch>
#include <thread>
#include <vector>

namespace vurn::runtime {
namespace {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;
using testing::RuntimeTest;

// One side of a race ends at once, the other is cancelled by the first;
// both sides run on the awaiting coroutine's executor.
asio::awaitable<int> races(int rounds) {
  int first_won = 0;
  for (int i = 0; i < rounds; ++i) {
    auto [sender, receiver] = oneshot<int>();
    sender.send(i);
    auto received = receiver.recv();
    auto slept = sleep_for(std::chrono::milliseconds(0));
    auto outcome = co_await (std::move(received) || std::move(slept));
    if (outcome.index() == 0) ++first_won;
  }
  co_return first_won;
}

// Counts how many of `rounds` posts ran while another handler of the same
// executor was running.
asio::awaitable<int> overlaps(int rounds) {
  auto executor = co_await asio::this_coro::executor;
  std::atomic<int> inside{0};
  std::atomic<int> overlapped{0};
  std::atomic<int> left{rounds};
  auto [sender, receiver] = oneshot<int>();
  for (int i = 0; i < rounds; ++i) {
    asio::post(executor, [&, last = &sender] {
      if (inside.fetch_add(1) != 0) overlapped.fetch_add(1);
      std::this_thread::sleep_for(std::chrono::microseconds(50));
      inside.fetch_sub(1);
      if (left.fetch_sub(1) == 1) last->send(overlapped.load());
    });
  }
  auto counted = co_await receiver.recv();
  co_return counted ? *counted : -1;
}

// The operands of `||` cancel each other from where they end; asio's
// cancellation slots are not thread-safe, so a task's operands must never
// run on two threads at once. The thread sanitizer sees the race otherwise.
TEST_F(RuntimeTest, RacesOfATaskRunOneAtATime) {
  EXPECT_GT(run(races(2000)), 0);
  std::latch ended(1);
  runtime_->spawn([](std::latch& done) -> asio::awaitable<void> {
    co_await races(2000);
    done.count_down();
  }(ended));
  ended.wait();
}

TEST_F(RuntimeTest, ATasksHandlersNeverOverlap) { EXPECT_EQ(run(overlaps(200)), 0); }

asio::awaitable<void> wait_for_all(std::vector<Notify>& notices) {
  for (auto& notice : notices) co_await notice.wait();
}

// The owner of a runtime drops it as soon as wake-ups from other threads
// have resumed its last task. The waking threads run at the lowest priority
// on the runtime's one processor, so that the woken run first, while they
// are still inside the wake-up: they must be done with the runtime before
// it goes (AddressSanitizer sees a wake-up that still releases its claim
// on the runtime's work after it went).
TEST(RuntimeEnd, ARuntimeDroppedRightAfterWakeUpsFromOtherThreadsOutlivesThem) {
  constexpr int kRounds = 200;
  constexpr int kWakers = 4;
  const vurn::testing::OneProcessor pinned;
  for (int round = 0; round < kRounds; ++round) {
    auto started = Runtime::start(2);
    ASSERT_TRUE(started.has_value());
    auto runtime = std::move(*started);
    std::vector<Notify> notices(kWakers);
    std::vector<std::thread> wakers;
    for (auto& notice : notices) {
      wakers.emplace_back([&notice] {
        vurn::testing::run_last();
        notice.notify_one();
      });
    }
    runtime->block_on(wait_for_all(notices));
    runtime.reset();
    for (auto& waker : wakers) waker.join();
  }
}

}  // namespace
}  // namespace vurn::runtime
