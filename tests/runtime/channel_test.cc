#include "runtime/channel.h"

#include "runtime_fixture.h"

#include <thread>
#include <vector>

namespace vurn::runtime {
namespace {

namespace asio = boost::asio;
using testing::RuntimeTest;

class ChannelTest : public RuntimeTest {};

asio::awaitable<std::vector<int>> drain_all(ChannelReceiver<int> rx) {
  std::vector<int> got;
  while (auto value = co_await rx.recv()) got.push_back(*value);
  co_return got;
}

TEST_F(ChannelTest, ManyProducersKeepTheirOrderAndLastSenderCloses) {
  constexpr int kProducers = 4;
  constexpr int kEach = 2000;
  auto [tx, rx] = channel<int>();
  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p) {
    producers.emplace_back([p, tx]() mutable {
      for (int i = 0; i < kEach; ++i) EXPECT_FALSE(tx.send(p * kEach + i).has_value());
    });
  }
  { auto last = std::move(tx); }
  auto got = run(drain_all(std::move(rx)));
  for (auto& t : producers) t.join();
  ASSERT_EQ(got.size(), static_cast<std::size_t>(kProducers * kEach));
  std::vector<int> next(kProducers, 0);
  for (int v : got) {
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

TEST_F(ChannelTest, SendHandsTheValueBackWhenTheReceiverIsGone) {
  auto [tx, rx] = channel<int>();
  tx.send(1);
  { auto gone = std::move(rx); }
  EXPECT_EQ(tx.send(5), 5);
}

TEST_F(ChannelTest, TimedBlockingReceiveTellsATimeOutFromClosing) {
  auto [tx, rx] = channel<int>();
  EXPECT_EQ(rx.recv_blocking_for(std::chrono::milliseconds(20)), std::nullopt);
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
