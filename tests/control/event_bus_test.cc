/*
 * Checks the event bus through the answers of events_subscribe and events_next, compared as JSON
 * text, with publish feeding events in between. Time is a TestClock, so a pending call on bus_
 * ends by a publish, a departing subscriber or a clock step, not by real time passing. Tests of a
 * pending call start it on another thread, use await_waits to learn that it has reached its wait,
 * and act after that; acting sooner would leave the order to chance.
 */
#include "control/event_bus.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "domain/json/text_writer.h"
#include "domain/uuid_text.h"
#include "runtime/runtime_fixture.h"
#include "support/test_clock.h"

namespace vurn::control {
namespace {

namespace asio = boost::asio;
using std::chrono::milliseconds;

class EventBusTest : public runtime::testing::RuntimeTest {
 protected:
  // Declared before bus_, whose initializer takes it.
  std::shared_ptr<vurn::testing::TestClock> clock_ = std::make_shared<vurn::testing::TestClock>();
  EventBus bus_{128, clock_};

  // Runs on its own thread because the test thread must stay free to move the clock or publish.
  // The subscription is held by reference and must outlive the returned future.
  std::future<std::string> next_text_later(EventSubscription& subscription) {
    return std::async(std::launch::async, [this, &subscription] { return next_text(subscription); });
  }
  std::future<void> quit_later() {
    return std::async(std::launch::async, [this] { run(publish_app_quit(bus_)); });
  }

  // "events.next" on a subscription, as its JSON text.
  std::string next_text(EventSubscription& subscription) {
    auto answer = run(events_next(subscription));
    // Failures become text too, so one EXPECT_EQ covers both outcomes and shows the error when it
    // differs.
    if (!answer) return answer.error().code + ": " + answer.error().message;
    return json::to_text(*answer);
  }
  // The whole text is compared, so the keys must stand in the order in which the writer puts them.
  std::string event_text(std::uint64_t seq, const std::string& resource) {
    return R"({"event":{"boot_id":")" + bus_.boot_id() + R"(","resource":")" + resource +
           R"(","seq":)" + std::to_string(seq) + "}}";
  }
};

TEST_F(EventBusTest, SubscribeAnswersTheWatermarkAndEventsFollowIt) {
  EXPECT_TRUE(domain::is_uuid_text(bus_.boot_id()));
  EventSubscription first;
  auto watermark = run(events_subscribe(bus_, first));
  ASSERT_TRUE(watermark);
  EXPECT_EQ(json::to_text(*watermark),
            R"({"boot_id":")" + bus_.boot_id() + R"(","resource":"watermark","seq":0})");

  // This event gets seq 1, so the subscription made after it starts at watermark 1 and sees seq 2
  // as its first event.
  bus_.publish("workspace");
  EventSubscription second;
  EXPECT_EQ(run(events_subscribe(bus_, second))->find("seq")->as_unsigned(), 1u);
  bus_.publish("runtime");

  EXPECT_EQ(next_text(first), event_text(1, "workspace"));
  EXPECT_EQ(next_text(first), event_text(2, "runtime"));
  // The event published between the two subscriptions reached only the first.
  EXPECT_EQ(next_text(second), event_text(2, "runtime"));
}

TEST_F(EventBusTest, NextWithoutEventsAnswersNullAfterOneSecond) {
  EventSubscription subscription;
  EXPECT_EQ(next_text(subscription), "invalid_request: Subscribe before receiving events");
  ASSERT_TRUE(run(events_subscribe(bus_, subscription)));
  auto next = next_text_later(subscription);
  clock_->await_waits(1);
  clock_->advance(milliseconds(999));
  // These 50 ms are real time: they give an answer that comes too early the chance to show itself.
  EXPECT_EQ(next.wait_for(milliseconds(50)), std::future_status::timeout);
  clock_->advance(milliseconds(1));
  EXPECT_EQ(next.get(), R"({"event":null})");
}

TEST_F(EventBusTest, AWaitingNextWakesOnPublish) {
  EventSubscription subscription;
  ASSERT_TRUE(run(events_subscribe(bus_, subscription)));
  auto next = next_text_later(subscription);
  clock_->await_waits(1);
  bus_.publish("workspace");
  // The clock stands still: only the publish can end the wait.
  EXPECT_EQ(next.get(), event_text(1, "workspace"));
}

// The bus keeps 128 events. The first subscriber has exactly 128 unread and still gets seq 1. The
// second starts at watermark 128 and is sent 129 to 257, one more than is kept, so 129 is lost: it
// is told once to resync and then continues at 130.
TEST_F(EventBusTest, LaggingSubscriberIsToldToResync) {
  EventSubscription subscription;
  ASSERT_TRUE(run(events_subscribe(bus_, subscription)));
  for (int i = 0; i < 128; ++i) bus_.publish("workspace");
  EXPECT_EQ(next_text(subscription), event_text(1, "workspace"));  // 128 unread: no lag

  EventSubscription lagging;
  ASSERT_TRUE(run(events_subscribe(bus_, lagging)));
  for (int i = 0; i < 129; ++i) bus_.publish("workspace");
  EXPECT_EQ(next_text(lagging), R"({"resync_required":true})");
  // It goes on with the oldest event kept: a gap in seq.
  EXPECT_EQ(next_text(lagging), event_text(130, "workspace"));
}

// Event 1 is still unread when the second subscribe comes. It goes with the old receiver, so the
// next answer is event 2, and the receiver count stays at 1.
TEST_F(EventBusTest, ASecondSubscribeReplacesTheReceiver) {
  EventSubscription subscription;
  ASSERT_TRUE(run(events_subscribe(bus_, subscription)));
  bus_.publish("workspace");
  EXPECT_EQ(bus_.receiver_count(), 1u);
  ASSERT_TRUE(run(events_subscribe(bus_, subscription)));
  EXPECT_EQ(bus_.receiver_count(), 1u);
  bus_.publish("runtime");
  EXPECT_EQ(next_text(subscription), event_text(2, "runtime"));
}

TEST_F(EventBusTest, AppQuitWaitsForSubscribersAtMostTwoSeconds) {
  // Nobody subscribed: not waited for.
  run(publish_app_quit(bus_));
  // No wait on the clock was begun, so the call returned without waiting. Its event still took seq
  // 1, which is why the last check of this test expects seq 3.
  EXPECT_EQ(clock_->waits_begun(), 0u);

  // A subscriber that goes while it is waited for ends the wait before the
  // two seconds.
  auto subscription = std::make_unique<EventSubscription>();
  ASSERT_TRUE(run(events_subscribe(bus_, *subscription)));
  auto quit = quit_later();
  clock_->await_waits(1);
  subscription.reset();
  // Test time moves in small steps until the quit returns. Ending below 1900 ms shows that the
  // subscriber's departure ended the wait, not the two-second limit.
  const auto moved = clock_->advance_until(
      [&] { return quit.wait_for(milliseconds(0)) == std::future_status::ready; }, milliseconds(50),
      milliseconds(1900));
  EXPECT_EQ(quit.wait_for(milliseconds(0)), std::future_status::ready);
  EXPECT_LT(moved, milliseconds(1900));

  // One that stays is waited for two seconds, and no longer.
  EventSubscription stays;
  ASSERT_TRUE(run(events_subscribe(bus_, stays)));
  // The part above began some number of waits that the test does not fix, so later counts are
  // taken relative to this one.
  const auto begun = clock_->waits_begun();
  quit = quit_later();
  clock_->await_waits(begun + 1);
  clock_->advance(milliseconds(1999));
  clock_->await_waits(begun + 2);  // still waiting
  EXPECT_EQ(quit.wait_for(milliseconds(0)), std::future_status::timeout);
  clock_->advance(milliseconds(1));
  // The 30 seconds are real time and merely keep a failing test from hanging; wait_for returns as
  // soon as the quit is done.
  EXPECT_EQ(quit.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_EQ(next_text(stays), event_text(3, "app.quit"));
}

// The subscription outlives its bus here. The next call must answer with an error instead of
// waiting for events that can no longer come.
TEST_F(EventBusTest, AClosedBusAnswersUnavailable) {
  auto bus = std::make_unique<EventBus>(0);
  EventSubscription subscription;
  ASSERT_TRUE(run(events_subscribe(*bus, subscription)));
  bus.reset();
  EXPECT_EQ(next_text(subscription), "unavailable: Event stream closed");
}

}  // namespace
}  // namespace vurn::control
