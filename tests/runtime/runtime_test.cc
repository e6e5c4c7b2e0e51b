#include "runtime/runtime.h"

#include "runtime/oneshot.h"
#include "runtime/runtime_fixture.h"
#include "runtime/timer.h"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/this_coro.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <latch>
#include <thread>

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

}  // namespace
}  // namespace vurn::runtime
