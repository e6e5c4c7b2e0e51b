// Work on a thread of its own: its value, or why there is none.

#include "runtime/blocking.h"

#include <boost/asio/experimental/awaitable_operators.hpp>

#include <future>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include <unistd.h>

#include "runtime_fixture.h"

namespace vurn::runtime::testing {
namespace {

using OwnThreadTest = RuntimeTest;

TEST_F(OwnThreadTest, ValueOrWhyThereIsNone) {
  auto value = run(run_on_own_thread([] { return std::string("done"); }));
  ASSERT_TRUE(value);
  EXPECT_EQ(*value, "done");

  auto threw = run(run_on_own_thread([]() -> int { throw std::runtime_error("x"); }));
  ASSERT_FALSE(threw);
  EXPECT_EQ(threw.error(), BlockingFailure::panicked);

  bool ran = false;
  std::move_only_function<void()> work = [&ran] { ran = true; };
  auto completed = run(run_on_own_thread(std::move(work)));
  EXPECT_TRUE(completed);
  EXPECT_TRUE(ran);
}

// Work repeated one after another takes the thread the last one left idle,
// also after a throw; work that overlaps gets threads of its own.
TEST_F(OwnThreadTest, AnIdleThreadIsTakenAgainAndOverlappingWorkGetsItsOwn) {
  // The kernel's thread id: a new thread gets a new one (std::thread::id
  // can be a reused descriptor's).
  auto here = [] { return ::gettid(); };
  auto first = run(run_on_own_thread(here));
  ASSERT_TRUE(first);
  EXPECT_NE(*first, ::gettid());
  std::vector<pid_t> later;
  for (int i = 0; i < 5; ++i) {
    auto again = run(run_on_own_thread(here));
    ASSERT_TRUE(again);
    later.push_back(*again);
    auto threw = run(run_on_own_thread([]() -> int { throw std::runtime_error("x"); }));
    EXPECT_FALSE(threw);
  }
  for (const auto& id : later) EXPECT_EQ(id, *first);

  // The first work blocks until the second has run: one thread would never end.
  std::promise<void> second_ran;
  std::shared_future<void> ran = second_ran.get_future().share();
  auto both = [&]() -> boost::asio::awaitable<std::set<pid_t>> {
    auto waiting = run_on_own_thread([ran, here] {
      ran.wait();
      return here();
    });
    auto releasing = run_on_own_thread([&second_ran, here] {
      second_ran.set_value();
      return here();
    });
    using namespace boost::asio::experimental::awaitable_operators;
    auto [a, b] = co_await (std::move(waiting) && std::move(releasing));
    co_return std::set<pid_t>{a.value(), b.value()};
  };
  EXPECT_EQ(run(both()).size(), 2u);
}

}  // namespace
}  // namespace vurn::runtime::testing
