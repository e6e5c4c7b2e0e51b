/*
 * Drives a channel of ints from sender threads into one receiver, through its awaiting, blocking,
 * timed and polling receives. Senders are copied, and the channel closes when the last copy is
 * gone; queued values are still handed out before the receiver reports the end. That is why the
 * tests move their own sender away before waiting for the end: a copy left in the test would keep
 * a draining receive waiting.
 */
#include "runtime/channel.h"

#include "runtime_fixture.h"

#include <thread>
#include <vector>

namespace vurn::runtime {
namespace {

namespace asio = boost::asio;
using testing::RuntimeTest;

class ChannelTest : public RuntimeTest {};

// Owns the receiver for as long as it runs; the loop ends on the empty result that comes once the
// queue is empty and no sender is left.
asio::awaitable<std::vector<int>> drain_all(ChannelReceiver<int> rx) {
  std::vector<int> got;
  while (auto value = co_await rx.recv()) got.push_back(*value);
  co_return got;
}

constexpr int kProducers = 4;
constexpr int kEach = 2000;

// Producer p sends p * kEach + i for i in 0..kEach; the last sender is gone
// once they are done.
std::vector<std::thread> start_producers(ChannelSender<int> tx) {
  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p) {
    // Each thread holds its own copy of the sender; the parameter itself goes when this function
    // returns. An empty result from send means the value was accepted.
    producers.emplace_back([p, tx]() mutable {
      for (int i = 0; i < kEach; ++i) EXPECT_FALSE(tx.send(p * kEach + i).has_value());
    });
  }
  return producers;
}

TEST_F(ChannelTest, ManyProducersKeepTheirOrderAndLastSenderCloses) {
  auto [tx, rx] = channel<int>();
  auto producers = start_producers(std::move(tx));
  auto got = run(drain_all(std::move(rx)));
  for (auto& t : producers) t.join();
  ASSERT_EQ(got.size(), static_cast<std::size_t>(kProducers * kEach));
  std::vector<int> next(kProducers, 0);
  for (int v : got) {
    // Undoes the producers' numbering: 4123 is producer 2, value 123.
    int p = v / kEach;
    EXPECT_EQ(v % kEach, next[p]++) << "producer " << p << " out of order";
  }
}

TEST_F(ChannelTest, BlockingReceiveRunsQueuedValuesBeforeClosing) {
  auto [tx, rx] = channel<int>();
  tx.send(1);
  tx.send(2);
  { auto last = std::move(tx); }
  EXPECT_EQ(rx.recv_blocking(), 1);
  EXPECT_EQ(rx.recv_blocking(), 2);
  EXPECT_EQ(rx.recv_blocking(), std::nullopt);
}

TEST_F(ChannelTest, ManyAtOnceTakesWhatIsQueuedInOrderUpToItsBound) {
  auto [tx, rx] = channel<int>();
  auto producers = start_producers(std::move(tx));
  std::vector<int> next(kProducers, 0);
  std::size_t total = 0;
  // Alternates a long spin with none, so that both the polling and the parked wait receive.
  for (int round = 0;; ++round) {
    auto batch = rx.recv_many_blocking(7, round % 2 ? std::chrono::microseconds(200) : std::chrono::nanoseconds(0));
    if (batch.empty()) break;
    EXPECT_LE(batch.size(), 7u);
    total += batch.size();
    for (int v : batch) EXPECT_EQ(v % kEach, next[v / kEach]++);
  }
  for (auto& t : producers) t.join();
  EXPECT_EQ(total, static_cast<std::size_t>(kProducers * kEach));
  EXPECT_TRUE(rx.recv_many_blocking(7, std::chrono::microseconds(100)).empty());  // closed stays closed
}

TEST_F(ChannelTest, TryManyTakesWhatArrivesWithinItsSpinAndNeverWaits) {
  auto [tx, rx] = channel<int>();
  EXPECT_TRUE(rx.try_recv_many(4).empty());
  EXPECT_TRUE(rx.try_recv_many(4, std::chrono::microseconds(50)).empty());
  // The test keeps its own sender, so an empty batch below means nothing has arrived yet.
  std::thread late([tx]() mutable {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    tx.send(1);
    tx.send(2);
  });
  std::deque<int> got;
  while (got.empty()) got = rx.try_recv_many(4, std::chrono::milliseconds(1));
  late.join();
  // The first batch may have held just the 1, taken before the 2 was sent; after the join both
  // have been sent, so no spin is needed.
  while (got.size() < 2) {
    auto more = rx.try_recv_many(4);
    got.insert(got.end(), more.begin(), more.end());
  }
  EXPECT_EQ(got, (std::deque<int>{1, 2}));
}

TEST_F(ChannelTest, SendHandsTheValueBackWhenTheReceiverIsGone) {
  auto [tx, rx] = channel<int>();
  tx.send(1);
  { auto gone = std::move(rx); }
  EXPECT_EQ(tx.send(5), 5);
}

TEST_F(ChannelTest, TimedBlockingReceiveTellsATimeOutFromClosing) {
  auto [tx, rx] = channel<int>();
  EXPECT_EQ(rx.recv_blocking_for(std::chrono::milliseconds(20)), std::nullopt);
  // An empty result alone can mean either; closed() tells which.
  EXPECT_FALSE(rx.closed());
  std::thread late([tx]() {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    tx.send(5);
  });
  EXPECT_EQ(rx.recv_blocking_for(std::chrono::seconds(5)), 5);
  late.join();
  tx.send(6);
  { auto last = std::move(tx); }
  EXPECT_FALSE(rx.closed());  // a value is still queued
  EXPECT_EQ(rx.recv_blocking_for(std::chrono::milliseconds(20)), 6);
  EXPECT_TRUE(rx.closed());
  EXPECT_EQ(rx.recv_blocking_for(std::chrono::seconds(5)), std::nullopt);  // at once
}

}  // namespace
}  // namespace vurn::runtime
