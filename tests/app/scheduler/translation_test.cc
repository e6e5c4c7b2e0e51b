#include "app/scheduler/translation.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "app/playback/playback_fixture.h"

namespace vurn::app::scheduler {
namespace {

using domain::model::Job;

class TranslationPassTest : public playback::testing::PlaybackTest {
 protected:
  void TearDown() override {
    if (core_) run(core_->begin_stop());
    PlaybackTest::TearDown();
  }
};

// Whether a pass found something to do is what lets the worker leave out the
// passes after it while no row changes: every case here is a stored row.
TEST_F(TranslationPassTest, APassSaysWhetherItFoundSomethingToDo) {
  Job plain = job("plain", "completed");
  Job waiting = job("waiting", "completed", "event");
  waiting.content.translation_state = "pending";
  // Another output language than the settings': the pass looks at it and
  // leaves it, without asking a provider.
  waiting.output_language = "xx";
  Job attempt = job("attempt", "pending_summary", "event");
  attempt.summary_retry.attempt_id = "a1";
  struct Case {
    const char* what;
    std::optional<Job> stored;  // added before the pass
    bool looked;
  };
  const std::vector<Case> cases = {
      {"no job", std::nullopt, false},
      {"a job with nothing to translate", plain, false},
      {"a body waiting for its translation", waiting, true},
      {"a summary attempt in flight holds the translations back", attempt, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.stored) store(*c.stored);
    auto looked = run(translation_pass(summary_services(core_)));
    ASSERT_TRUE(looked) << looked.error().message();
    EXPECT_EQ(*looked, c.looked);
  }
  EXPECT_EQ(stored("waiting").content.translation_state, "pending");
}

}  // namespace
}  // namespace vurn::app::scheduler
