#include "platform/session/display_loss.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include "support/held_display.h"

namespace vurn::platform {
namespace {

std::atomic<int> g_lost{0};

void count_loss(Display*, void* data) { g_lost.fetch_add(*static_cast<int*>(data)); }

// A connection whose server went away, met on one thread, answers at once
// on every other: the popup loop that runs on after the thread that met
// the loss still polls it.
TEST(DisplayLossTest, ALossMetOnOneThreadLeavesTheConnectionAnsweringOnOthers) {
  XInitThreads();
  vurn::testing::HeldDisplay held;
  auto server = held.serve();
  Display* display = nullptr;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (display == nullptr && std::chrono::steady_clock::now() < until) {
    display = XOpenDisplay(held.display().c_str());
    if (display == nullptr) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_NE(display, nullptr) << "Xvfb missing";
  int weight = 1;
  report_display_loss(display, &count_loss, &weight);
  server->signal(SIGKILL);
  ASSERT_TRUE(server->wait());

  XSync(display, False);
  EXPECT_EQ(g_lost.load(), 1);

  // On a thread that is not this one (a thread's id can be reused once it
  // ended), detached: a wait for this thread would never end.
  auto polled = std::make_shared<std::promise<int>>();
  std::future<int> answer = polled->get_future();
  std::thread([display, polled] {
    int pending = XPending(display);
    XFlush(display);
    polled->set_value(pending);
  }).detach();
  ASSERT_EQ(answer.wait_for(std::chrono::seconds(5)), std::future_status::ready) << "the poll waits for the lock";
  EXPECT_EQ(answer.get(), 0);
  // Later calls here return at once too, and report no second loss.
  EXPECT_EQ(XPending(display), 0);
  quiet_lost_connection(display);
  EXPECT_EQ(XPending(display), 0);
  EXPECT_EQ(g_lost.load(), 1);
}

}  // namespace
}  // namespace vurn::platform
