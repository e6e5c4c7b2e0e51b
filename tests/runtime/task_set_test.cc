/*
 * Exercises how a set tracks, drains and aborts its tasks, how a Notify hands out wake-ups, what
 * blocking work gives back when it throws, and how shutdown treats busy and idle workers. Most
 * tests spawn small coroutines that report through atomics in the test body, then use the
 * fixture's run() to wait for the outcome. The coroutines hold those atomics and the Notify by
 * reference, so a test drains its set before they go out of scope. The shutdown tests start a
 * Runtime of their own and end it themselves.
 */
#include "runtime/task_set.h"

#include "runtime/blocking.h"
#include "runtime/notify.h"
#include "runtime/timer.h"

#include <boost/asio/strand.hpp>

#include "runtime_fixture.h"
#include "support/test_clock.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include <atomic>
#include <future>
#include <stdexcept>
#include <thread>

namespace vurn::runtime {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing::RuntimeTest;

class TaskSetTest : public RuntimeTest {};

asio::awaitable<void> wait_forever(Notify& never) { co_await never.wait(); }
asio::awaitable<void> sleep_long() { co_await sleep_for(1h); }
asio::awaitable<void> finish_soon(std::atomic<int>& done) {
  co_await sleep_for(1ms);
  done.fetch_add(1);
}
asio::awaitable<void> fail_now() {
  co_await sleep_for(1ms);
  throw std::runtime_error("task fault");
}

TEST_F(TaskSetTest, DrainWaitsForEveryTask) {
  TaskSet tasks(runtime_->executor());
  // Declared after the set and so destroyed before it: the drain has to finish while this counter
  // is still alive.
  std::atomic<int> done{0};
  for (int i = 0; i < 20; ++i) tasks.spawn(finish_soon(done));
  // The throwing task is waited for like the others and does not turn the drain's result false: of
  // 21 tasks, 20 raise done and 1 raises failed().
  tasks.spawn(fail_now());
  EXPECT_TRUE(run(tasks.drain(Clock::now() + 10s)));
  EXPECT_EQ(done.load(), 20);
  EXPECT_EQ(tasks.size(), 0u);
  EXPECT_EQ(tasks.failed(), 1u);  // the fault ended only its own task
}

TEST_F(TaskSetTest, DrainEndsAtItsDeadlineAndAbortEndsWaitingTasks) {
  TaskSet tasks(runtime_->executor());
  Notify never;
  // Neither task can finish by itself here: nothing notifies never, and the other sleeps for an
  // hour without being given the test clock.
  tasks.spawn(wait_forever(never));
  tasks.spawn(sleep_long());
  auto clock = std::make_shared<vurn::testing::TestClock>();
  const auto started = clock->steady_now();
  // Runs as a future on a strand, which leaves this thread free to move the clock while the drain
  // waits on it.
  auto drained =
      asio::co_spawn(asio::make_strand(runtime_->executor()), tasks.drain(started + 50ms, clock), asio::use_future);
  // Until the drain waits on the clock, or (wrongly) has ended without it.
  while (clock->waits_begun() == 0 && drained.wait_for(1ms) == std::future_status::timeout) {
  }
  // Brings the clock to 49 of the 50 ms, so the drain must still be pending; the 1 ms added below
  // reaches the deadline exactly.
  clock->advance(49ms);
  // A drain that ignored the clock would end here, on its own time.
  EXPECT_EQ(drained.wait_for(50ms), std::future_status::timeout);
  clock->advance(1ms);
  ASSERT_EQ(drained.wait_for(60s), std::future_status::ready) << "the drain did not end at its deadline";
  // False means that the deadline came first. Running into it neither cancels nor forgets the
  // tasks: both are still in the set.
  EXPECT_FALSE(drained.get());
  EXPECT_EQ(tasks.size(), 2u);

  // An aborted task counts as failed. The drain that follows waits for both to end, and must do so
  // before never is destroyed.
  tasks.abort_all();
  EXPECT_TRUE(run(tasks.drain(Clock::now() + 5s)));
  EXPECT_EQ(tasks.failed(), 2u);
}

TEST_F(TaskSetTest, DrainOfAnEmptySetIsImmediate) {
  TaskSet tasks(runtime_->executor());
  // The deadline is already reached when the drain begins, so true shows that an empty set
  // outweighs an expired deadline.
  EXPECT_TRUE(run(tasks.drain(Clock::now())));
}

TEST_F(TaskSetTest, CloseAbortsTheRunningTasksAndRefusesNewOnes) {
  TaskSet tasks(runtime_->executor());
  tasks.spawn(sleep_long());
  tasks.close();
  EXPECT_TRUE(tasks.closed());
  std::atomic<int> done{0};
  // Refused without an error: the coroutine never gets to raise done, and it does not count as
  // failed, so failed() below is 1 for the aborted sleeper alone.
  tasks.spawn(finish_soon(done));
  EXPECT_TRUE(run(tasks.drain(Clock::now() + 5s)));
  EXPECT_EQ(tasks.failed(), 1u);
  EXPECT_EQ(done.load(), 0);
}

asio::awaitable<void> busy_steps(std::atomic<int>& inside, std::atomic<bool>& overlapped) {
  for (int step = 0; step < 20; ++step) {
    // A count other than 0 before the increment means that another task is between its two
    // updates, which a shared strand must rule out.
    if (inside.fetch_add(1) != 0) overlapped = true;
    std::this_thread::sleep_for(10us);
    inside.fetch_sub(1);
    // The count is lowered before this suspension point, so tasks may take turns here without
    // being seen as overlapping.
    co_await sleep_for(0ms);
  }
}

// Tasks spawned on one strand never run at the same time as each other.
TEST_F(TaskSetTest, TasksSpawnedOnAStrandShareIt) {
  TaskSet tasks(runtime_->executor());
  auto strand = asio::make_strand(runtime_->executor());
  std::atomic<int> inside{0};
  std::atomic<bool> overlapped{false};
  for (int i = 0; i < 20; ++i) {
    tasks.spawn_on(strand, busy_steps(inside, overlapped));
  }
  EXPECT_TRUE(run(tasks.drain(Clock::now() + 10s)));
  EXPECT_FALSE(overlapped.load());
  EXPECT_EQ(tasks.failed(), 0u);
}

class NotifyTest : public RuntimeTest {};

asio::awaitable<void> wait_and_count(Notify& notify, std::atomic<int>& woken) {
  co_await notify.wait();
  woken.fetch_add(1);
}

TEST_F(NotifyTest, NotifyOneBeforeTheWaitIsKeptAsOnePermit) {
  Notify notify;
  notify.notify_one();
  notify.notify_one();  // permits do not add up
  // True means woken and false means timed out: the first wait uses up the one stored permit, and
  // the second finds none and runs out its 10 ms.
  EXPECT_TRUE(run(notify.wait_for(5s)));
  EXPECT_FALSE(run(notify.wait_for(10ms)));
}

TEST_F(NotifyTest, NotifyAllWakesEveryWaiterAndStoresNothing) {
  Notify notify;
  std::atomic<int> woken{0};
  TaskSet tasks(runtime_->executor());
  for (int i = 0; i < 10; ++i) tasks.spawn(wait_and_count(notify, woken));
  // Every waiter must be queued before notify_all; keep notifying until all woke.
  auto deadline = Clock::now() + 10s;
  while (woken.load() < 10 && Clock::now() < deadline) {
    notify.notify_all();
    std::this_thread::sleep_for(1ms);
  }
  EXPECT_TRUE(run(tasks.drain(Clock::now() + 5s)));
  EXPECT_EQ(woken.load(), 10);
  // The loop may have notified while nobody was waiting; had that left a permit, this wait would
  // end early with true.
  EXPECT_FALSE(run(notify.wait_for(10ms)));
}

TEST_F(NotifyTest, NotifyOneWakesOneWaiterAtATime) {
  Notify notify;
  std::atomic<int> woken{0};
  TaskSet tasks(runtime_->executor());
  for (int i = 0; i < 3; ++i) tasks.spawn(wait_and_count(notify, woken));
  for (int i = 1; i <= 3; ++i) {
    // Needs no waiter to be queued yet, as an early notify is kept as a permit. The loop below
    // must see it consumed before the next one is sent: two unconsumed permits would merge into
    // one and leave a waiter asleep.
    notify.notify_one();
    auto deadline = Clock::now() + 5s;
    while (woken.load() < i && Clock::now() < deadline) std::this_thread::sleep_for(1ms);
    EXPECT_EQ(woken.load(), i);
  }
  EXPECT_TRUE(run(tasks.drain(Clock::now() + 5s)));
}

class BlockingTest : public RuntimeTest {};

asio::awaitable<std::optional<int>> blocking_value(bool throws) {
  // A throw inside the work does not reach the awaiting coroutine; it arrives as an empty
  // optional, so the caller cannot tell what was thrown.
  co_return co_await run_blocking([throws]() -> int {
    std::this_thread::sleep_for(1ms);
    if (throws) throw std::runtime_error("blocking fault");
    return 42;
  });
}

TEST_F(BlockingTest, ReturnsTheValueOrNothingWhenTheWorkThrew) {
  EXPECT_EQ(run(blocking_value(false)), 42);
  EXPECT_EQ(run(blocking_value(true)), std::nullopt);
}

TEST(RuntimeShutdown, IsBoundedWhenAWorkerIsStuck) {
  auto runtime = Runtime::start(2);
  ASSERT_TRUE(runtime.has_value());
  std::atomic<bool> release{false};
  std::atomic<bool> running{false};
  asio::post((*runtime)->executor(), [&release, &running] {
    running = true;
    while (!release.load()) std::this_thread::sleep_for(1ms);
  });
  // The worker must be inside the handler before shutdown starts.
  while (!running.load()) std::this_thread::sleep_for(1ms);
  // shutdown blocks its caller, so it runs on another thread, where the 60 s wait below can tell a
  // slow return from none.
  auto stopped = std::async(std::launch::async, [&runtime] { return (*runtime)->shutdown(100ms); });
  // It returns while the worker is still stuck: the worker ends only on release.
  const bool returned = stopped.wait_for(60s) == std::future_status::ready;
  // Set before the result is judged, so that the worker is let go even when the test is about to
  // fail; otherwise a shutdown that waits for it would block get() for ever.
  release = true;
  EXPECT_TRUE(returned) << "shutdown waited for the stuck worker";
  // False reports that the 100 ms ran out while a worker was still busy.
  EXPECT_FALSE(stopped.get());
  // The flags are declared after the runtime and would be destroyed first; resetting here ends the
  // runtime while the handler's references to them are still valid.
  runtime->reset();
}

TEST(RuntimeShutdown, EndsIdleWorkersAtOnce) {
  auto runtime = Runtime::start(2);
  ASSERT_TRUE(runtime.has_value());
  EXPECT_TRUE((*runtime)->shutdown(5s));
}

}  // namespace
}  // namespace vurn::runtime
