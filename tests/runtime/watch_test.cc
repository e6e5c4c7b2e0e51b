/*
 * Checks how a watch channel passes its latest value from one sender to its receivers, each of
 * which keeps its own place. changed() gives true for a value this receiver has not seen, and
 * false once the sender is gone and nothing new is left. borrow() reads the current value.
 */
#include "runtime/watch.h"

#include "runtime_fixture.h"

#include <string>
#include <thread>
#include <vector>

namespace vurn::runtime {
namespace {

namespace asio = boost::asio;
using testing::RuntimeTest;

class WatchTest : public RuntimeTest {};

// The values a receiver sees until the sender is gone.
asio::awaitable<std::vector<int>> follow(WatchReceiver<int> rx) {
  std::vector<int> seen;
  while (co_await rx.changed()) seen.push_back(rx.borrow());
  co_return seen;
}

TEST_F(WatchTest, AWaitingReceiverSeesTheLastValueThenTheEnd) {
  auto [tx, rx] = watch<int>(0);
  // The sender moves into the thread's closure and is destroyed with it; that is what makes
  // changed() return false and lets follow() stop.
  std::thread sender([tx = std::move(tx)]() mutable {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    tx.send(7);
  });
  auto seen = run(follow(rx));
  sender.join();
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back(), 7);
}

TEST_F(WatchTest, CopiesStartWhereTheOriginalIsAndLateOnesSeeTheFinalValue) {
  auto [tx, rx] = watch<std::string>("pending");
  EXPECT_EQ(rx.borrow(), "pending");
  tx.send("ready");
  WatchReceiver<std::string> late = rx;
  {
    // Ends the sender before late has looked at "ready". The value must still be delivered once,
    // and only then the end.
    auto gone = std::move(tx);
  }
  EXPECT_TRUE(run(late.changed()));
  EXPECT_EQ(late.borrow(), "ready");
  EXPECT_FALSE(run(late.changed()));
  // A receiver that has seen the value learns only the end.
  WatchReceiver<std::string> current = late;
  EXPECT_FALSE(run(current.changed()));
}

TEST_F(WatchTest, ManyReceiversWakeOnOneSend) {
  auto [tx, rx] = watch<int>(0);
  std::vector<std::thread> readers;
  std::atomic<int> woke{0};
  for (int i = 0; i < 4; ++i) {
    readers.emplace_back([this, copy = rx, &woke]() mutable {
      if (run(copy.changed()) && copy.borrow() == 5) ++woke;
    });
  }
  // Makes it likely that the readers are already waiting, but nothing depends on it: a late reader
  // still finds 5 unseen in its own copy.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  tx.send(5);
  for (auto& reader : readers) reader.join();
  EXPECT_EQ(woke.load(), 4);
}

}  // namespace
}  // namespace vurn::runtime
