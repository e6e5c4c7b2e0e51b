#include "service/status_icon.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "app/core/core_harness.h"
#include "platform/clock/wall_clock.h"
#include "support/child_process.h"
#include "support/test_clock.h"

namespace vurn::service {
namespace {

using namespace std::chrono_literals;

// Keeps what the task would hand to the main thread.
class KeptTray final : public TrayHost {
 public:
  void set_up(const std::string&, const domain::model::ShortcutSettings&) override { set_up_calls.fetch_add(1); }
  bool icon_up() override { return up.load(); }
  bool icon_may_show() override { return may_show.load(); }
  void show(const platform::TrayStatus& update) override {
    std::lock_guard held(lock);
    lines.push_back(update.status);
  }
  std::vector<std::string> shown() {
    std::lock_guard held(lock);
    return lines;
  }

  std::atomic<int> set_up_calls{0};
  std::atomic<bool> up{false};
  std::atomic<bool> may_show{false};
  std::mutex lock;
  std::vector<std::string> lines;
};

class StatusIconTaskTest : public app::core::testing::CoreHarness {
 protected:
  void SetUp() override {
    clock_ = time_;
    CoreHarness::SetUp();
    ASSERT_TRUE(open_with());
    // Muted for the next 1.5 s: the line changes with time alone.
    auto mute = [](app::core::AppCore& core, std::int64_t until) -> boost::asio::awaitable<void> {
      auto guard = co_await app::core::await_settings_lock(core.settings);
      if (!guard) co_return;
      guard->settings->output_language = "zh";
      guard->settings->muted_until = until;
    };
    run(mute(*core_, time_->now_ms() + 1500));
  }
  void TearDown() override {
    if (core_) {
      run(core_->begin_stop());
      run(core_->tasks->wait_idle());
    }
    CoreHarness::TearDown();
  }
  std::string last_line() {
    const auto lines = tray_->shown();
    return lines.empty() ? std::string() : lines.back();
  }

  std::shared_ptr<vurn::testing::TestClock> time_ =
      std::make_shared<vurn::testing::TestClock>(platform::unix_now_ms());
  std::shared_ptr<KeptTray> tray_ = std::make_shared<KeptTray>();
};

constexpr const char* kTemporarilyMuted = "状态：临时静音中";

TEST_F(StatusIconTaskTest, AShownLineFollowsTheClockOnTheBeat) {
  tray_->up = true;
  tray_->may_show = true;
  core_->tasks->spawn(run_status_icon_task(core_, tray_));
  ASSERT_TRUE(vurn::testing::eventually([&] { return last_line() == kTemporarilyMuted; })) << last_line();
  // No change is told: the mute ends on a beat after the clock passed it.
  const auto moved = time_->advance_until([&] { return last_line() != kTemporarilyMuted; }, 500ms, 5s);
  EXPECT_NE(last_line(), kTemporarilyMuted);
  EXPECT_LE(moved, 3s);
  EXPECT_EQ(tray_->set_up_calls.load(), 1);
}

// Once the set-up found no icon, nothing runs while nothing changes; a
// change ends the wait at once.
TEST_F(StatusIconTaskTest, WithNoIconToShowTheLineOnlyAChangeBringsACycle) {
  core_->tasks->spawn(run_status_icon_task(core_, tray_));
  ASSERT_TRUE(vurn::testing::eventually([&] { return tray_->set_up_calls.load() == 1; }));
  std::this_thread::sleep_for(100ms);  // the first cycle, then its wait
  const std::uint64_t begun = time_->waits_begun();
  time_->advance(10s);
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(time_->waits_begun(), begun);  // no timed wait
  EXPECT_TRUE(tray_->shown().empty());

  // An icon that came up is told on the next change, with the line of now.
  tray_->up = true;
  tray_->may_show = true;
  core_->notify_changed();
  ASSERT_TRUE(vurn::testing::eventually([&] { return !tray_->shown().empty(); }));
  ASSERT_EQ(tray_->shown().size(), 1U);
  EXPECT_NE(tray_->shown().front(), kTemporarilyMuted);
  time_->await_waits(begun + 1);  // back on the beat
}

}  // namespace
}  // namespace vurn::service
