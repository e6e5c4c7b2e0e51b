#include "platform/native_host.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <future>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/log/discarded_result.h"
#include "platform/sockets/control_directory.h"
#include "support/captured_log.h"
#include "support/temp_dir.h"

namespace vurn::platform {
namespace {

// Runs the host's loop on a thread of its own, which becomes the host thread.
struct HostThread {
  std::shared_ptr<NativeHostState> host;
  std::promise<void> release;
  std::thread thread;
  std::promise<Result<void>> loop_result;

  // The host is created on the thread; its loop waits for `start_loop`.
  HostThread() {
    std::promise<std::shared_ptr<NativeHostState>> made;
    auto gate = release.get_future();
    thread = std::thread([this, &made, gate = std::move(gate)]() mutable {
      made.set_value(NativeHostState::create([] {}));
      gate.wait();
      loop_result.set_value(host->run_message_loop());
    });
    host = made.get_future().get();
  }
  Result<void> run() {
    auto done = loop_result.get_future();
    release.set_value();
    thread.join();
    return done.get();
  }
  ~HostThread() {
    if (thread.joinable()) {
      discard_result("stop", host->stop());
      release.set_value();
      thread.join();
    }
  }
};

TEST(NativeHostTest, QueuesAtMost256ClosuresAndRunsThemInOrderOnTheHostThread) {
  HostThread host;
  std::vector<int> order;
  std::thread::id ran_on;
  for (int i = 0; i < 255; ++i) {
    ASSERT_TRUE(host.host->dispatch([&, i] {
      order.push_back(i);
      ran_on = std::this_thread::get_id();
    }));
  }
  // A closure queued by a running closure runs after it, never inside it.
  ASSERT_TRUE(host.host->dispatch([&] {
    ASSERT_TRUE(host.host->dispatch([&] {
      order.push_back(-2);
      discard_result("stop", host.host->stop());
    }));
    order.push_back(-1);
  }));
  auto refused = host.host->dispatch([] {});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "Native dispatch queue stopped or full");
  const auto thread_id = host.thread.get_id();
  ASSERT_TRUE(host.run());
  ASSERT_EQ(order.size(), 257u);
  for (int i = 0; i < 255; ++i) EXPECT_EQ(order[static_cast<std::size_t>(i)], i);
  EXPECT_EQ(order[255], -1);
  EXPECT_EQ(order[256], -2);
  EXPECT_EQ(ran_on, thread_id);
}

TEST(NativeHostTest, AfterStopQueuedClosuresAreDestroyedUnrunAndNewOnesRefused) {
  HostThread host;
  std::promise<int> reply;
  auto waiting = reply.get_future();
  bool ran = false;
  ASSERT_TRUE(host.host->stop());
  // Stopping is set at once: nothing more is accepted.
  EXPECT_EQ(host.host->dispatch([&] { ran = true; }).error().message(),
            "Native dispatch queue stopped or full");
  ASSERT_TRUE(host.run());
  EXPECT_FALSE(ran);
  EXPECT_TRUE(host.host->closed());
  EXPECT_TRUE(host.host->stop());  // without effect once closed

  HostThread second;
  ASSERT_TRUE(second.host->dispatch([reply = std::move(reply)]() mutable { reply.set_value(1); }));
  ASSERT_TRUE(second.host->dispatch([&] { discard_result("stop", second.host->stop()); }));
  // The stop closure runs after the first; the first's reply is sent.
  ASSERT_TRUE(second.run());
  EXPECT_EQ(waiting.get(), 1);

  HostThread third;
  std::promise<int> dropped;
  auto dropped_reply = dropped.get_future();
  ASSERT_TRUE(third.host->dispatch([&] { discard_result("stop", third.host->stop()); }));
  ASSERT_TRUE(third.host->dispatch([d = std::move(dropped)]() mutable { d.set_value(1); }));
  ASSERT_TRUE(third.run());
  // Queued before the stop ran, destroyed unrun: the waiter sees its channel closed.
  EXPECT_THROW(dropped_reply.get(), std::future_error);
}

TEST(NativeHostTest, AFailingClosureIsLoggedWithoutDetailAndTheLoopGoesOn) {
  auto& log = test::CapturedLog::get();
  log.take();
  HostThread host;
  bool next_ran = false;
  ASSERT_TRUE(host.host->dispatch([] { throw std::runtime_error("secret detail"); }));
  ASSERT_TRUE(host.host->dispatch([&] {
    next_ran = true;
    discard_result("stop", host.host->stop());
  }));
  ASSERT_TRUE(host.run());
  EXPECT_TRUE(next_ran);
  EXPECT_EQ(log.take(), std::vector<std::string>{
                            "vurn_desktop_lib::platform::windows_session WINDOWS_MAIN_TASK_PANIC; detail=redacted"});
}

TEST(NativeHostTest, ClosuresFromManyThreadsAllRun) {
  HostThread host;
  std::atomic<int> ran{0};
  std::vector<std::thread> senders;
  for (int t = 0; t < 4; ++t) {
    senders.emplace_back([&] {
      for (int i = 0; i < 50; ++i) ASSERT_TRUE(host.host->dispatch([&] { ++ran; }));
    });
  }
  for (auto& sender : senders) sender.join();
  ASSERT_TRUE(host.host->dispatch([&] { discard_result("stop", host.host->stop()); }));
  ASSERT_TRUE(host.run());
  EXPECT_EQ(ran.load(), 200);
}

TEST(NativeHostTest, TheSessionEndCallbackMayReplaceItself) {
  HostThread host;
  int first = 0;
  int second = 0;
  host.host->set_session_end_callback([&] {
    ++first;
    host.host->set_session_end_callback([&] { ++second; });
  });
  ASSERT_TRUE(host.host->dispatch([&] {
    host.host->end_session();
    host.host->end_session();
    discard_result("stop", host.host->stop());
  }));
  ASSERT_TRUE(host.run());
  EXPECT_EQ(first, 1);
  EXPECT_EQ(second, 1);
}

// The process host: started once, its session end taken from SIGTERM and
// SIGHUP through the loop, on the main thread.
TEST(NativeHostTest, TheProcessHostTakesSessionEndSignalsOnItsThread) {
  // The host reads this process's identity, which its control directory gives.
  testing::TempDir runtime_dir;
  ::setenv("XDG_RUNTIME_DIR", runtime_dir.path().c_str(), 1);
  ASSERT_TRUE(prepare_control_directory());
  EXPECT_EQ(NativeHost::dispatch([] {}).error().message(), "Native dispatcher unavailable");
  EXPECT_EQ(NativeHost::stop().error().message(), "Native dispatcher unavailable");
  NativeHost::watch_session_end_signals();
  ::raise(SIGTERM);  // waits in the host's context until the loop runs
  std::vector<std::thread::id> ends;
  auto started = NativeHost::start([&] {
    ends.push_back(std::this_thread::get_id());
    if (ends.size() == 1) {
      ::raise(SIGHUP);
    } else {
      discard_result("stop", NativeHost::stop());
    }
  });
  ASSERT_TRUE(started) << started.error().message();
  EXPECT_EQ(NativeHost::start([] {}).error().message(), "Native event loop already initialized");
  EXPECT_TRUE(NativeHost::is_host_thread());
  bool other_thread_is_host = true;
  std::thread([&] { other_thread_is_host = NativeHost::is_host_thread(); }).join();
  EXPECT_FALSE(other_thread_is_host);

  ASSERT_TRUE(NativeHost::run_message_loop());
  EXPECT_EQ(ends, (std::vector<std::thread::id>{std::this_thread::get_id(), std::this_thread::get_id()}));
  EXPECT_EQ(NativeHost::dispatch([] {}).error().message(), "Native dispatch queue stopped or full");
  EXPECT_TRUE(NativeHost::stop());
}

}  // namespace
}  // namespace vurn::platform
