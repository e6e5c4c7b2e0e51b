// Work on a thread of its own: its value, or why there is none.

#include "runtime/blocking.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>

#include <chrono>
#include <filesystem>
#include <future>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include <unistd.h>

#include "runtime/runtime.h"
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

// The kernel's ids of the process's threads (std::thread::id can be a
// reused descriptor's; a new thread gets a new kernel id).
std::set<pid_t> process_threads() {
  std::set<pid_t> ids;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
    ids.insert(static_cast<pid_t>(std::stol(entry.path().filename().string())));
  }
  return ids;
}

// Work repeated one after another takes a thread that earlier work left
// idle, also after a throw; work that overlaps gets threads of its own.
TEST_F(OwnThreadTest, AnIdleThreadIsTakenAgainAndOverlappingWorkGetsItsOwn) {
  auto here = [] { return ::gettid(); };
  auto first = run(run_on_own_thread(here));
  ASSERT_TRUE(first);
  EXPECT_NE(*first, ::gettid());
  // From here on, work done one after another starts no thread.
  const std::set<pid_t> before = process_threads();
  std::vector<pid_t> later;
  for (int i = 0; i < 5; ++i) {
    auto again = run(run_on_own_thread(here));
    ASSERT_TRUE(again);
    later.push_back(*again);
    auto threw = run(run_on_own_thread([]() -> int { throw std::runtime_error("x"); }));
    EXPECT_FALSE(threw);
  }
  for (const auto& id : later) EXPECT_TRUE(before.contains(id)) << id << " is a new thread";

  // Two works that each wait until the other has begun: they overlap, so
  // they must run at once (on one thread each would wait out its limit).
  // Work that ends before the other begins may rightly take its thread.
  std::promise<void> a_began, b_began;
  std::shared_future<void> a = a_began.get_future().share(), b = b_began.get_future().share();
  auto meet = [here](std::promise<void>& mine, std::shared_future<void> other) {
    return [&mine, other, here] {
      mine.set_value();
      other.wait_for(std::chrono::seconds(10));
      return here();
    };
  };
  auto both = [&]() -> boost::asio::awaitable<std::set<pid_t>> {
    auto first_work = run_on_own_thread(meet(a_began, b));
    auto second_work = run_on_own_thread(meet(b_began, a));
    using namespace boost::asio::experimental::awaitable_operators;
    auto [x, y] = co_await (std::move(first_work) && std::move(second_work));
    co_return std::set<pid_t>{x.value(), y.value()};
  };
  EXPECT_EQ(run(both()).size(), 2u);
}

// Work on the blocking pool that outlives its runtime (a stop while it
// runs): its answer, when it comes, touches nothing of the runtime that is
// gone, for a waiter on the pool and one on a thread of its own.
TEST(BlockingAfterTheRuntimeTest, AnAnswerAfterTheRuntimeEndedTouchesNothingOfIt) {
  // Set when the work's closure is destroyed, which is after its answer.
  struct Ended {
    std::shared_ptr<std::promise<void>> over;
    ~Ended() {
      if (over) over->set_value();
    }
  };
  for (bool own_thread : {false, true}) {
    std::promise<void> release, began;
    auto over = std::make_shared<std::promise<void>>();
    auto answered = over->get_future();
    std::shared_future<void> released = release.get_future().share();
    {
      auto runtime = Runtime::start(1);
      ASSERT_TRUE(runtime);
      auto ended = std::make_shared<Ended>();
      ended->over = over;
      std::move_only_function<void()> work = [&began, released, ended]() mutable {
        began.set_value();
        released.wait();
      };
      auto waiting = [&]() -> boost::asio::awaitable<void> {
        if (own_thread) {
          (void)co_await run_on_own_thread(std::move(work));
        } else {
          (void)co_await run_blocking_void(std::move(work));
        }
      };
      boost::asio::co_spawn((*runtime)->executor(), waiting(), boost::asio::detached);
      began.get_future().wait();
      ended.reset();
    }
    release.set_value();
    EXPECT_EQ(answered.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  }
}

}  // namespace
}  // namespace vurn::runtime::testing
