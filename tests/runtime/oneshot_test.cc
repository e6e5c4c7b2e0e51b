/*
 * Passes single values from a sender to a receiver, mostly across threads, and checks what each
 * end learns about the other. A receive ends with the value, or with the error "channel closed"
 * when the sender goes without sending; a send returns false once the receiver is gone. The ends
 * are moved into the thread or coroutine that uses them, so dropping one means moving it into a
 * local that dies at once.
 */
#include "runtime/oneshot.h"

#include "runtime_fixture.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_future.hpp>

#include <string>
#include <thread>

namespace vurn::runtime {
namespace {

namespace asio = boost::asio;
using testing::RuntimeTest;

class OneshotTest : public RuntimeTest {};

asio::awaitable<Result<std::string>> receive(OneshotReceiver<std::string> rx) { co_return co_await rx.recv(); }

TEST_F(OneshotTest, DeliversValueSentFromAnotherThread) {
  auto [tx, rx] = oneshot<std::string>();
  std::thread sender([tx = std::move(tx)]() mutable { EXPECT_TRUE(tx.send("done")); });
  // The receive may start before or after the send; either order must deliver.
  auto got = run(receive(std::move(rx)));
  sender.join();
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(*got, "done");
}

TEST_F(OneshotTest, DroppedSenderClosesTheReply) {
  auto [tx, rx] = oneshot<std::string>();
  std::thread dropper([tx = std::move(tx)]() mutable { auto gone = std::move(tx); });
  auto got = run(receive(std::move(rx)));
  dropper.join();
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().message(), "channel closed");
}

TEST_F(OneshotTest, SendFailsOnceTheReceiverIsGone) {
  auto [tx, rx] = oneshot<int>();
  EXPECT_TRUE(tx.receiver_alive());
  { auto gone = std::move(rx); }
  EXPECT_FALSE(tx.receiver_alive());
  EXPECT_FALSE(tx.send(1));
}

TEST_F(OneshotTest, BlockingReceiveOnAPlainThread) {
  auto [tx, rx] = oneshot<int>();
  std::thread sender([tx = std::move(tx)]() mutable { tx.send(7); });
  auto got = rx.recv_blocking();
  sender.join();
  EXPECT_EQ(got.value(), 7);
}

asio::awaitable<bool> resumes_on_own_strand(OneshotReceiver<int> rx, asio::strand<asio::any_io_executor> strand) {
  auto value = co_await rx.recv();
  // True if the coroutine continues on the strand it was spawned on, rather than on the thread
  // that sent.
  co_return value.has_value() && strand.running_in_this_thread();
}

TEST_F(OneshotTest, ResumesOnTheAwaitingCoroutinesExecutor) {
  for (int round = 0; round < 50; ++round) {
    auto strand = asio::make_strand(runtime_->executor());
    auto [tx, rx] = oneshot<int>();
    auto done = asio::co_spawn(strand, resumes_on_own_strand(std::move(rx), strand), asio::use_future);
    std::thread sender([tx = std::move(tx), round]() mutable { tx.send(round); });
    sender.join();
    EXPECT_TRUE(done.get()) << round;
  }
}

TEST_F(OneshotTest, TimedBlockingReceive) {
  {
    auto [tx, rx] = oneshot<int>();
    // The outer optional is empty on a timeout and otherwise holds the result: a value or the
    // closing error. A timeout leaves the receiver usable, so the later call still gets the 7.
    EXPECT_FALSE(rx.recv_blocking_for(std::chrono::milliseconds(20)).has_value());
    std::thread late([tx = std::move(tx)]() mutable {
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
      tx.send(7);
    });
    auto got = rx.recv_blocking_for(std::chrono::seconds(5));
    late.join();
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, Result<int>(7));
  }
  auto [tx, rx] = oneshot<int>();
  { auto dropped = std::move(tx); }
  auto closed = rx.recv_blocking_for(std::chrono::seconds(5));
  ASSERT_TRUE(closed);
  ASSERT_FALSE(*closed);
  EXPECT_EQ(closed->error().message(), "channel closed");
}

}  // namespace
}  // namespace vurn::runtime
