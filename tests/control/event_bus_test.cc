#include "control/event_bus.h"

#include <gtest/gtest.h>

#include <chrono>

#include "domain/json/text_writer.h"
#include "domain/uuid_text.h"
#include "runtime/runtime_fixture.h"

namespace vurn::control {
namespace {

namespace asio = boost::asio;
using std::chrono::milliseconds;
using std::chrono::steady_clock;

class EventBusTest : public runtime::testing::RuntimeTest {
 protected:
  EventBus bus_{128};

  // "events.next" on a subscription, as its JSON text.
  std::string next_text(EventSubscription& subscription) {
    auto answer = run(events_next(subscription));
    if (!answer) return answer.error().code + ": " + answer.error().message;
    return json::to_text(*answer);
  }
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
  const auto start = steady_clock::now();
  EXPECT_EQ(next_text(subscription), R"({"event":null})");
  EXPECT_GE(steady_clock::now() - start, milliseconds(950));
}

TEST_F(EventBusTest, AWaitingNextWakesOnPublish) {
  EventSubscription subscription;
  ASSERT_TRUE(run(events_subscribe(bus_, subscription)));
  std::thread publisher([this] {
    std::this_thread::sleep_for(milliseconds(100));
    bus_.publish("workspace");
  });
  // Not woken, the wait would end at its second with no event.
  EXPECT_EQ(next_text(subscription), event_text(1, "workspace"));
  publisher.join();
}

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
  // Below the two seconds: not waited for.
  auto start = steady_clock::now();
  run(publish_app_quit(bus_));
  EXPECT_LT(steady_clock::now() - start, milliseconds(1900));

  auto subscription = std::make_unique<EventSubscription>();
  ASSERT_TRUE(run(events_subscribe(bus_, *subscription)));
  std::thread closer([&] {
    std::this_thread::sleep_for(milliseconds(200));
    subscription.reset();
  });
  start = steady_clock::now();
  run(publish_app_quit(bus_));
  const auto waited = steady_clock::now() - start;
  EXPECT_GE(waited, milliseconds(150));
  EXPECT_LT(waited, milliseconds(1900));
  closer.join();

  EventSubscription stays;
  ASSERT_TRUE(run(events_subscribe(bus_, stays)));
  start = steady_clock::now();
  run(publish_app_quit(bus_));
  EXPECT_GE(steady_clock::now() - start, milliseconds(1950));
  EXPECT_EQ(next_text(stays), event_text(3, "app.quit"));
}

TEST_F(EventBusTest, AClosedBusAnswersUnavailable) {
  auto bus = std::make_unique<EventBus>(0);
  EventSubscription subscription;
  ASSERT_TRUE(run(events_subscribe(*bus, subscription)));
  bus.reset();
  EXPECT_EQ(next_text(subscription), "unavailable: Event stream closed");
}

}  // namespace
}  // namespace vurn::control
