// The one long-lived thread: every call on it, never two at once, and a
// call that throws leaves it working.

#include "runtime/dedicated_thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

namespace vurn::runtime {
namespace {

TEST(DedicatedThreadTest, EveryCallRunsOnTheSameThreadOneAtATime) {
  DedicatedThread dedicated;
  std::vector<std::thread::id> ran_on(8);
  std::atomic<int> inside{0};
  std::atomic<int> most_inside{0};
  std::vector<std::thread> callers;
  for (std::size_t i = 0; i < ran_on.size(); ++i) {
    callers.emplace_back([&, i] {
      EXPECT_TRUE(dedicated.run([&] {
        // Counts the calls inside at this moment; the loop raises most_inside to that count, and a
        // failed exchange reloads seen, so a larger value from another call is not overwritten.
        const int now = ++inside;
        int seen = most_inside.load();
        while (now > seen && !most_inside.compare_exchange_weak(seen, now)) {
        }
        // Gives an overlapping call a chance to enter while this one is still counted.
        std::this_thread::yield();
        // Needs no lock: each call writes its own element, and the test reads them after the
        // joins.
        ran_on[i] = std::this_thread::get_id();
        --inside;
      }));
    });
  }
  for (auto& caller : callers) caller.join();
  EXPECT_EQ(most_inside.load(), 1);
  for (const auto& id : ran_on) {
    EXPECT_EQ(id, ran_on.front());
    EXPECT_NE(id, std::this_thread::get_id());
  }
}

TEST(DedicatedThreadTest, AThrowingCallFailsAndTheThreadStaysForTheNext) {
  DedicatedThread dedicated;
  std::thread::id first;
  EXPECT_TRUE(dedicated.run([&] { first = std::this_thread::get_id(); }));
  // run reports the throw as false instead of passing it on to the caller.
  EXPECT_FALSE(dedicated.run([] { throw std::runtime_error("x"); }));
  std::thread::id after;
  EXPECT_TRUE(dedicated.run([&] { after = std::this_thread::get_id(); }));
  EXPECT_EQ(after, first);
}

}  // namespace
}  // namespace vurn::runtime
