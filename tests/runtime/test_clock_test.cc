#include "support/test_clock.h"

#include "runtime/timer.h"
#include "runtime_fixture.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_future.hpp>

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <vector>

namespace vurn::runtime {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using vurn::testing::TestClock;

class TestClockTest : public testing::RuntimeTest {
 protected:
  // A wait of `length` from now on the clock, begun before this returns.
  std::future<void> wait_for(std::chrono::milliseconds length) {
    const std::uint64_t begun = clock_->waits_begun();
    auto waiting = asio::co_spawn(asio::make_strand(runtime_->executor()),
                                  clock_->wait_until(clock_->steady_now() + length), asio::use_future);
    clock_->await_waits(begun + 1);
    return waiting;
  }

  std::shared_ptr<TestClock> clock_ = std::make_shared<TestClock>();
};

// An hour's wait ends when the clock is moved on by an hour, not before and
// not on real time.
TEST_F(TestClockTest, AnHoursWaitEndsWhenTheClockIsAdvancedByAnHour) {
  auto waiting = wait_for(1h);
  clock_->advance(1h - 1ms);
  EXPECT_EQ(waiting.wait_for(20ms), std::future_status::timeout);
  clock_->advance(1ms);
  ASSERT_EQ(waiting.wait_for(60s), std::future_status::ready) << "the wait ignored advance()";
  waiting.get();
  EXPECT_EQ(clock_->waiting_count(), 0);
}

// One advance ends exactly the waits it reached, whatever order they began in.
TEST_F(TestClockTest, AnAdvanceEndsTheWaitsItReachesAndNoOthers) {
  const std::vector<std::chrono::milliseconds> lengths{3s, 1s, 2s, 1s, 0ms};
  std::vector<std::future<void>> waits;
  for (auto length : lengths) waits.push_back(wait_for(length));
  clock_->advance(1s);
  for (std::size_t i = 0; i < lengths.size(); ++i) {
    SCOPED_TRACE(lengths[i].count());
    if (lengths[i] <= 1s) {
      ASSERT_EQ(waits[i].wait_for(60s), std::future_status::ready);
    } else {
      EXPECT_EQ(waits[i].wait_for(20ms), std::future_status::timeout);
    }
  }
  clock_->advance(2s);
  for (auto& wait : waits) ASSERT_EQ(wait.wait_for(60s), std::future_status::ready);
  EXPECT_EQ(clock_->waiting_count(), 0);
}

asio::awaitable<bool> first_of(const TestClock& clock, Notify& wake) {
  using namespace asio::experimental::awaitable_operators;
  auto woken = wake.wait();
  auto due = clock.wait_until(clock.steady_now() + 1h);
  const auto first = co_await (std::move(woken) || std::move(due));
  co_return first.index() == 0;
}

// A wait that loses a race is cancelled as a timer is, and leaves nothing
// behind that a later advance would wake.
TEST_F(TestClockTest, ACancelledWaitEndsAndLeavesTheClock) {
  Notify wake;
  const std::uint64_t begun = clock_->waits_begun();
  auto raced = asio::co_spawn(asio::make_strand(runtime_->executor()), first_of(*clock_, wake), asio::use_future);
  clock_->await_waits(begun + 1);
  wake.notify_one();
  ASSERT_EQ(raced.wait_for(60s), std::future_status::ready);
  EXPECT_TRUE(raced.get());
  EXPECT_EQ(clock_->waiting_count(), 0);
  clock_->advance(2h);

  // The clock's side wins when it is advanced.
  auto timed_out = asio::co_spawn(asio::make_strand(runtime_->executor()), first_of(*clock_, wake), asio::use_future);
  clock_->await_waits(begun + 2);
  clock_->advance(1h);
  ASSERT_EQ(timed_out.wait_for(60s), std::future_status::ready);
  EXPECT_FALSE(timed_out.get());
}

}  // namespace
}  // namespace vurn::runtime
