// Work on a thread of its own: its value, or why there is none.

#include "runtime/blocking.h"

#include <stdexcept>
#include <string>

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

}  // namespace
}  // namespace vurn::runtime::testing
