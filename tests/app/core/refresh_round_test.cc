/*
 * Follows one refresh round from its start to its end as sources report their activity. A report
 * counts only if it carries the current generation and its source is still pending. A counted
 * report stores its text, notifies the host once and takes the source off the pending set; the
 * last one also ends the round.
 */
#include <gtest/gtest.h>

#include <string>

#include "app/core/app_core.h"
#include "core_harness.h"

namespace vurn::app::core {
namespace {

struct CountingHost : HostHooks {
  void changed() override { ++calls; }
  int calls = 0;
};

class RefreshRoundTest : public testing::CoreHarness {};

TEST_F(RefreshRoundTest, AnswersCountOnceForTheCurrentRoundAndTheLastOneEndsIt) {
  auto host = std::make_shared<CountingHost>();
  CoreOptions o = options();
  o.host = host;
  ASSERT_TRUE(open(std::move(o)));
  auto start = [](AppCore& core) -> boost::asio::awaitable<void> {
    // Moves the generation on to 4, the round the later calls report for; 3 then stands for an
    // earlier one.
    for (int i = 0; i < 4; ++i) core.refresh.generation.increment();
    auto state = co_await core.delivery.lock();
    if (!state) co_return;
    (*state)->refresh.pending = {"mail-a", "sms"};
    (*state)->refresh.running = true;
  };
  run(start(*core_));

  run(record_activity(core_->delivery, core_->refresh, core_->clock(), "mail-a", 3, "旧一轮", false));  // an earlier round
  run(record_activity(core_->delivery, core_->refresh, core_->clock(), "other", 4, "未询问", false));   // never asked
  EXPECT_EQ(host->calls, 0);
  EXPECT_TRUE(delivery().refresh.results.empty());

  run(record_activity(core_->delivery, core_->refresh, core_->clock(), "mail-a", 4, "收到 2 封", true));
  DeliveryState after_first = delivery();
  EXPECT_EQ(after_first.refresh.results.at("mail-a"), "收到 2 封");
  EXPECT_TRUE(after_first.refresh.flagged.contains("mail-a"));
  // "sms" is still pending, so the round goes on and has no completion time yet.
  EXPECT_TRUE(after_first.refresh.running);
  EXPECT_FALSE(after_first.refresh.completed_at);
  EXPECT_EQ(host->calls, 1);

  // The round is right, but "mail-a" is no longer pending, so the first text stays and the host
  // hears nothing.
  run(record_activity(core_->delivery, core_->refresh, core_->clock(), "mail-a", 4, "again", false));  // already answered
  EXPECT_EQ(host->calls, 1);
  EXPECT_EQ(delivery().refresh.results.at("mail-a"), "收到 2 封");

  run(record_activity(core_->delivery, core_->refresh, core_->clock(), "sms", 4, "短信状态已检查", false));
  DeliveryState done = delivery();
  EXPECT_FALSE(done.refresh.running);
  EXPECT_TRUE(done.refresh.pending.empty());
  EXPECT_TRUE(done.refresh.completed_at);
  EXPECT_FALSE(done.refresh.flagged.contains("sms"));
  // Five reports were made, but only the two that counted reached the host.
  EXPECT_EQ(host->calls, 2);
}

}  // namespace
}  // namespace vurn::app::core
