/*
 * Runs camera presence checks against a scripted face and scripted session readings, then compares
 * the answer with the delivery state left behind. The answer says who was seen and, separately,
 * whether that was applied, since input during a check can make the result moot. Tests first set
 * the state through with_state, then run a check, then read a copy with delivery(). The test for a
 * return also follows the change into the automation tables, and the last test covers the length
 * limit of an absence without a core.
 */
#include "app/core/presence/presence_check.h"

#include <gtest/gtest.h>

#include <string>

#include "app/core/face_check_harness.h"
#include "domain/json/text_writer.h"
#include "platform/clock/wall_clock.h"
#include "storage/database/discarded_result.h"
#include "storage/sqlite/text_rows.h"
#include "support/automation_rule.h"

namespace vurn::app::core {
namespace {

namespace json = domain::json;

class PresenceCheckTest : public testing::FaceCheckHarness {
 protected:
  // The same session object serves every check in a test and its read counter is not reset, so
  // only the very first reading gives first_idle.
  Result<json::Value> check(const std::string& action) {
    return run(check_presence(core_, action, nullptr, session_));
  }
  static bool applied(const json::Value& answer) { return answer.find("applied")->as_bool(); }
  static std::string word(const json::Value& answer) { return answer.find("outcome")->as_string(); }

  // Present but long without input, the state in which a camera result has something to decide.
  void idle_user() {
    with_state([](DeliveryState& d) {
      d.presence.idle_seconds = 1e5;
      d.presence.state = "present";
    });
  }
};

TEST_F(PresenceCheckTest, AMouseMoveDuringTheCheckAppliesNothing) {
  enrol();
  idle_user();
  // The first reading is 100 seconds and the next 0.5. Idle time can only fall if there was input
  // in between.
  session_->later_idle = 0.5;  // the idle counter restarted
  auto answer = check("verify");
  ASSERT_TRUE(answer) << answer.error().message();
  EXPECT_EQ(word(*answer), "owner");
  EXPECT_FALSE(applied(*answer));
  const DeliveryState d = delivery();
  // The busy flag must be cleared even when nothing is applied, or later checks would be refused
  // as busy.
  EXPECT_FALSE(d.verifying);
  EXPECT_FALSE(d.last_verified_instant);
  EXPECT_FALSE(d.presence.identity_valid);
}

TEST_F(PresenceCheckTest, AnEnrolmentDuringInputStillRecordsTheProfile) {
  // No profile is enrolled beforehand, so the one sample expected below comes from this check
  // alone.
  session_->later_idle = 0.5;
  auto answer = check("enroll");
  ASSERT_TRUE(answer) << answer.error().message();
  EXPECT_EQ(word(*answer), "enrolled");
  EXPECT_FALSE(applied(*answer));
  const DeliveryState d = delivery();
  EXPECT_TRUE(d.presence.enrolled);
  EXPECT_EQ(d.presence.identity_samples, 1u);
  // Enrolling stamps a verification time, yet with input during the check it does not make the
  // identity valid.
  EXPECT_TRUE(d.presence.last_verification_ms);
  EXPECT_FALSE(d.presence.identity_valid);
}

TEST_F(PresenceCheckTest, TheOwnerConfirmedWhileAwayReturnsWithOneEvent) {
  enrol();
  // The rule has to be stored before the check, as the dispatch rows read below depend on a rule
  // for this event.
  storage::discard_result("message_rule_row", on_db([](storage::sqlite::Connection& c) {
                            return c.execute(test::message_rule_row("r1", "presence.returned"));
                          }));
  // Two hours are 7,200,000 ms, above the 3,600,000 ms limit, so the return counts as a long
  // absence.
  const std::int64_t away_since = platform::unix_now_ms() - 2 * 3'600'000;
  with_state([away_since](DeliveryState& d) {
    d.presence.state = "away";
    d.away_since = away_since;
    d.presence.idle_seconds = 1e5;
  });
  auto answer = check("verify");
  ASSERT_TRUE(answer) << answer.error().message();
  EXPECT_TRUE(applied(*answer));
  const DeliveryState d = delivery();
  EXPECT_EQ(d.presence.state, "present");
  EXPECT_EQ(d.presence_basis, "camera");
  EXPECT_EQ(d.presence.reason, kCameraConfirmedReason);
  EXPECT_TRUE(d.presence.identity_valid);
  // The start of the absence moves from away_since to last_absence_start, which keeps it readable
  // after the return.
  EXPECT_EQ(d.last_absence_start, away_since);
  EXPECT_FALSE(d.away_since);
  EXPECT_TRUE(d.long_absence_return);
  auto payloads = on_db([](storage::sqlite::Connection& c) {
    return storage::sqlite::query_texts(c, "SELECT payload_json FROM automation_dispatches");
  });
  ASSERT_TRUE(payloads) << payloads.error().message();
  ASSERT_EQ(payloads->size(), 1u);
  auto payload = json::parse(payloads->front());
  ASSERT_TRUE(payload);
  const json::Value* data = payload->find("data");
  ASSERT_TRUE(data != nullptr && data->find("away_since") != nullptr) << payloads->front();
  // Comparing the JSON text also requires the time to be written as a plain whole number with all
  // its digits.
  EXPECT_EQ(json::to_text(*data->find("away_since")), std::to_string(away_since));
  EXPECT_EQ(payload->find("event")->as_string(), "presence.returned");

  // Already present: no second event.
  ASSERT_TRUE(check("verify"));
  auto again = on_db([](storage::sqlite::Connection& c) { 
    return storage::sqlite::query_texts(c, "SELECT event_id FROM automation_dispatches");
  });
  ASSERT_TRUE(again);
  EXPECT_EQ(again->size(), 1u);
}

TEST_F(PresenceCheckTest, AStrangerWhileIdleGoesAwayWithTheDetail) {
  enrol(0);
  // The template lies along axis 0 and the seen face along axis 5. The two vectors are orthogonal,
  // so their similarity is 0 and the owner cannot match.
  face_->axis = 5;
  idle_user();
  auto answer = check("verify");
  ASSERT_TRUE(answer) << answer.error().message();
  EXPECT_EQ(word(*answer), "stranger");
  EXPECT_TRUE(applied(*answer));
  const DeliveryState d = delivery();
  EXPECT_EQ(d.presence.state, "away");
  EXPECT_EQ(d.presence.reason, answer->find("detail")->as_string());
  EXPECT_FALSE(d.presence.identity_valid);
}

TEST_F(PresenceCheckTest, ALockedSessionOrARunningCheckIsRefused) {
  // Each refusal is set up alone, with the former cause cleared first, so every message has a
  // single possible source.
  session_->locked = true;
  EXPECT_EQ(check("verify").error().message(), "请先解锁电脑");
  session_->locked = false;
  with_state([](DeliveryState& d) { d.verifying = true; });
  EXPECT_EQ(check("verify").error().message(), kVerificationBusyText);
  with_state([](DeliveryState& d) { d.verifying = false; });
  EXPECT_EQ(run(verify_presence_with_camera(core_, session_)).error().message(), kAutomaticCheckNotWantedText);
  // All the refusals come before the face entry is used, so not one frame was examined.
  EXPECT_EQ(face_->calls, 0);
}

// The limit itself is excluded: from 1,000,000,000 a return at 1,003,600,000 is not long, one at
// 1,003,600,001 is.
TEST(MarkReturnedTest, OnlyAnAbsenceOfMoreThanAnHourIsLong) {
  for (const auto& [absence, marked] : {std::pair{3'600'000, false}, std::pair{3'600'001, true}, std::pair{0, false}}) {
    DeliveryState d;
    d.away_since = 1'000'000'000;
    d.mark_returned(1'000'000'000 + absence);
    EXPECT_EQ(d.long_absence_return.has_value(), marked) << absence;
    EXPECT_EQ(d.last_absence_start, 1'000'000'000);
    EXPECT_FALSE(d.away_since);
  }
}

}  // namespace
}  // namespace vurn::app::core
