/*
 * Checks that wait_idle completes on an empty registry, and that abort_all ends waiting coroutines
 * and closes the registry to later spawns, with wait_idle driven to completion before the results
 * are read.
 */
#include "app/tasks/task_registry.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

#include "runtime/notify.h"
#include "runtime/runtime_fixture.h"

namespace vurn::app::tasks {
namespace {

class TaskRegistryTest : public runtime::testing::RuntimeTest {};

TEST_F(TaskRegistryTest, WaitIdleOnAnEmptyRegistryReturnsAtOnce) {
  TaskRegistry registry(runtime_->executor());
  run(registry.wait_idle());
  EXPECT_EQ(registry.size(), 0u);
}

TEST_F(TaskRegistryTest, AbortAllEndsRunningTasksAndRefusesNewOnes) {
  TaskRegistry registry(runtime_->executor());
  runtime::Notify never;
  std::atomic<int> ended{0};
  auto waiting = [](runtime::Notify& n, std::atomic<int>& e) -> boost::asio::awaitable<void> {
    // Nothing notifies n, so wait() has no normal return here; the destructor counts the coroutine
    // when its frame is torn down.
    struct Count {
      std::atomic<int>& e;
      ~Count() { ++e; }
    } count{e};
    co_await n.wait();
  };
  EXPECT_TRUE(registry.spawn(waiting(never, ended)));
  EXPECT_TRUE(registry.spawn(waiting(never, ended)));
  registry.abort_all();
  run(registry.wait_idle());
  EXPECT_EQ(ended.load(), 2);
  EXPECT_TRUE(registry.closed());
  EXPECT_FALSE(registry.spawn(waiting(never, ended)));
  EXPECT_EQ(registry.size(), 0u);
}

}  // namespace
}  // namespace vurn::app::tasks
