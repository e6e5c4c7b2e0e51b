/*
 * Checks how long a caption stays up, what its end changes in the delivery state, and what a
 * delivery leaves behind when the window refuses the text. The first two tests work on plain
 * values, while the last runs on the playback fixture and needs an unlocked desktop session. There
 * the job is stored, handed to deliver_caption and read back, because the outcome shows in the
 * stored row and the shared state.
 */
#include "app/scheduler/captions.h"

#include <gtest/gtest.h>

#include <string>

#include "app/playback/playback_fixture.h"
#include "platform/system_state.h"
#include "support/camera_session.h"

namespace vurn::app::scheduler {
namespace {

std::string repeat(const std::string& unit, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += unit;
  return out;
}

TEST(CaptionDurationTest, FollowsTheTextLengthWithinItsBounds) {
  struct Case {
    const char* language;
    std::string text;
    std::int64_t ms;
  };
  // Length counts characters, not bytes: 10 zh characters give 4800 ms and 40 letters under "EN"
  // give 10200, 180 ms for each one more, though 字 is three bytes in UTF-8. The language match is
  // case-sensitive, so "EN" misses the 6000 ms of "en". An empty text still gets 4500 ms.
  const Case cases[] = {
      {"zh", repeat("字", 10), 4800}, {"zh", repeat("字", 50), 12000}, {"zh", "", 4500},
      {"en", repeat("a", 20), 4500},  {"en", repeat("a", 40), 6000},   {"EN", repeat("a", 40), 10200},
  };
  for (const Case& c : cases) EXPECT_EQ(caption_duration_ms(c.language, c.text), c.ms) << c.language << c.text;
}

TEST(SubtitleStateNoteTest, EndsTheCaptionAndKeepsAPausedJobOnce) {
  core::DeliveryState state;
  state.caption_job = "a";
  state.paused = true;
  state.play_request = "a";
  state.released_jobs = {"a", "b"};
  EXPECT_TRUE(subtitle_state_note(state, "a", false));
  EXPECT_FALSE(state.caption_job.has_value());
  EXPECT_EQ(state.paused_job, "a");
  EXPECT_FALSE(state.play_request.has_value());
  EXPECT_EQ(state.released_jobs, (std::set<std::string>{"b"}));

  EXPECT_TRUE(subtitle_state_note(state, "b", false));
  EXPECT_EQ(state.paused_job, "a");  // the first paused caption stays held
  // With the pause lifted and paused_job emptied, the note for "c" holds nothing and returns
  // false, where the two paused calls returned true.
  state.paused = false;
  state.paused_job.reset();
  EXPECT_FALSE(subtitle_state_note(state, "c", true));
  EXPECT_FALSE(state.paused_job.has_value());
}

// The process's session, unlocked: a caption goes as far as the window.
class CaptionDeliveryTest : public playback::testing::PlaybackTest {
 protected:
  // A fatal failure in SetUp keeps the test body from running, so a locked session is reported
  // here and not as a wrong delivery result.
  void SetUp() override {
    PlaybackTest::SetUp();
    ASSERT_TRUE(vurn::testing::camera_session_ready());
    ASSERT_FALSE(platform::state_locked(platform::read_system_state()));
  }
};

TEST_F(CaptionDeliveryTest, ACaptionThatCannotBeShownLeavesTheJobWaiting) {
  auto j = job("caption", "queued");
  j.text.clear();  // the caption window refuses an empty text
  store(j);
  with_state([](core::DeliveryState& s) {
    s.presence.state = "present";
    s.play_request = "caption";
    return 0;
  });
  auto settings = run(core().settings.copy());
  ASSERT_TRUE(settings.has_value());
  // A refused caption is a result, not an error: the call succeeds and holds false.
  auto shown = run(deliver_caption(std::string("纯字幕模式"), core(), *settings, j));
  ASSERT_TRUE(shown.has_value()) << shown.error().message();
  EXPECT_FALSE(*shown);
  // Claimed, then put back: waiting as before, with no caption mark.
  const auto after = stored("caption");
  EXPECT_EQ(after.status, "queued");
  EXPECT_EQ(after.wait_reason, "字幕展示被中断，等待恢复");
  EXPECT_FALSE(after.delivery_mode.has_value());
  with_state([](core::DeliveryState& s) {
    EXPECT_FALSE(s.caption_job.has_value());
    return 0;
  });
}

}  // namespace
}  // namespace vurn::app::scheduler
