/*
 * Checks how DeliveryState reacts to changes of presence, mute, play requests, identity checks and
 * the history lock. Each test works directly on an object of its own, without a core or a mutex,
 * and passes times in as numbers. The steps within a test build on each other, so their order
 * matters. Counters record change: each set_presence raises state_revision, and both starting and
 * cancelling a verification raise its generation.
 */
#include "app/core/delivery/delivery_state.h"

#include <gtest/gtest.h>

#include "domain/json/record.h"
#include "domain/json/text_writer.h"

namespace vurn::app::core {
namespace {

// The texts are compared whole, so a renamed, added or reordered member fails the test as well as
// a changed default.
TEST(DeliveryStateTest, StartsIdleWithUnknownPresenceAndUncheckedStatuses) {
  DeliveryState d;
  EXPECT_EQ(d.player, domain::model::PlayerState::idle());
  EXPECT_FALSE(d.delivery_open);
  EXPECT_EQ(domain::json::to_text(d.presence),
            R"({"state":"unknown","identity_valid":false,"identity_expires_at":null,"last_verified_at":null,)"
            R"("last_verification_ms":null,"reason":"等待身份核验","locked":false,"idle_seconds":0.0,)"
            R"("camera_permission":"unknown","camera_busy":false,"output_muted":false,"output_builtin_speaker":false,)"
            R"("output_speaker_unknown":false,"output_device_available":true,"focus_active":false,)"
            R"("focus_status":"unsupported","calendar_busy":false,"calendar_status":"disabled",)"
            R"("next_meeting_title":null,"next_meeting_start_ms":null,"microphone_busy":false,)"
            R"("microphone_status":"unknown","accessibility":false,"input_monitoring":false,"enrolled":false,)"
            R"("identity_samples":0,"identity_storage_error":null})");
  EXPECT_EQ(domain::json::to_text(d.sms_status),
            R"({"available":false,"message":"尚未检查短信读取权限。","status":"unchecked"})");
  EXPECT_EQ(domain::json::to_text(d.notification_status),
            R"({"apps":[],"available":false,"message":"尚未启用通知采集","status":"unchecked"})");
}

TEST(DeliveryStateTest, SetPresenceStartsAnAbsenceOnceAndDropsRequests) {
  DeliveryState d;
  // Everything that going away should clear is first given a value, as a default would hide a
  // missing reset.
  d.long_absence_return = 5;
  d.play_request = "job-1";
  d.released_jobs = {"job-2"};
  d.check_requested = true;
  d.presence.identity_valid = true;
  d.presence.identity_expires_at = 9;

  d.set_presence(domain::model::UserPresence::away, "离开", 100);
  EXPECT_EQ(d.away_since, 100);
  EXPECT_FALSE(d.long_absence_return);
  EXPECT_EQ(d.presence.state, "away");
  EXPECT_EQ(d.presence.reason, "离开");
  EXPECT_FALSE(d.presence.identity_valid);
  EXPECT_FALSE(d.presence.identity_expires_at);
  EXPECT_FALSE(d.play_request);
  EXPECT_TRUE(d.released_jobs.empty());
  EXPECT_FALSE(d.check_requested);
  EXPECT_EQ(d.state_revision, 1u);

  // Going from away to locked is still the same absence, so the start stays 100 and doesn't become
  // 200.
  d.set_presence(domain::model::UserPresence::locked, "锁屏", 200);
  EXPECT_EQ(d.away_since, 100);  // the earlier start stays

  // Set again to show the difference: the start of an absence dropped the 5, while a return keeps
  // the 7.
  d.long_absence_return = 7;
  d.released_jobs = {"job-3"};
  d.set_presence(domain::model::UserPresence::present, "在", 300);
  EXPECT_EQ(d.away_since, 100);  // a return leaves it to the presence scheduler
  EXPECT_EQ(d.long_absence_return, 7);
  EXPECT_TRUE(d.released_jobs.empty());
  d.set_presence(domain::model::UserPresence::present, "在", 301);  // the same state still counts
  // Four calls, away, locked and present twice, make four revisions.
  EXPECT_EQ(d.state_revision, 4u);
}

TEST(DeliveryStateTest, MutedByTheFlagTheSettingOrUntilStrictlyLater) {
  DeliveryState d;
  domain::model::Settings s;
  EXPECT_FALSE(d.is_muted(s, 1000));
  // The end time is exclusive: muted at 999, no longer at 1000. Each cause of muting is cleared
  // before the next is set, so each is seen to work alone.
  s.muted_until = 1000;
  EXPECT_FALSE(d.is_muted(s, 1000));
  EXPECT_TRUE(d.is_muted(s, 999));
  s.muted_until.reset();
  s.muted = true;
  EXPECT_TRUE(d.is_muted(s, 1000));
  s.muted = false;
  d.muted = true;
  EXPECT_TRUE(d.is_muted(s, 1000));
}

TEST(DeliveryStateTest, ClearNoticeOnlyForTheRequestedJob) {
  DeliveryState d;
  d.play_request = "a";
  // A notice for another job must leave the pending request alone.
  d.clear_notice_if("b");
  EXPECT_EQ(d.play_request, "a");
  d.clear_notice_if("a");
  EXPECT_FALSE(d.play_request);
}

TEST(DeliveryStateTest, VerificationStartsOnceAndOnlyAutomaticOnesAreCancelled) {
  DeliveryState d;
  // An automatic check needs camera_check_wanted, which starts out false. Once it is set, a
  // preview that is starting or active still blocks the check.
  auto automatic = d.begin_verification(true);
  ASSERT_FALSE(automatic);
  EXPECT_EQ(automatic.error().message(), kAutomaticCheckNotWantedText);

  d.camera_check_wanted = true;
  d.camera_preview_starting = true;
  EXPECT_EQ(d.begin_verification(true).error().message(), kAutomaticCheckNotWantedText);
  d.camera_preview_starting = false;
  d.camera_preview_active = true;
  EXPECT_EQ(d.begin_verification(true).error().message(), kAutomaticCheckNotWantedText);
  d.camera_preview_active = false;

  auto manual = d.begin_verification(false);
  ASSERT_TRUE(manual);
  // Still 1 after three refused automatic attempts: a refusal doesn't use up a generation.
  EXPECT_EQ(manual->first, 1u);
  // The flag is shared with whoever runs the check: true means go on, and a cancel turns it false.
  EXPECT_TRUE(manual->second->load());
  EXPECT_EQ(d.begin_verification(false).error().message(), kVerificationBusyText);
  EXPECT_FALSE(d.cancel_verification());  // a manual one keeps running
  EXPECT_TRUE(manual->second->load());
  EXPECT_TRUE(d.verifying);

  // Stands for the end of the manual check; while verifying is set, another start is refused as
  // busy.
  d.verifying = false;
  auto started = d.begin_verification(true);
  ASSERT_TRUE(started);
  EXPECT_EQ(started->first, 2u);
  d.last_check_instant = Instant{};
  EXPECT_TRUE(d.cancel_verification());
  EXPECT_FALSE(started->second->load());
  EXPECT_FALSE(d.verification_token);
  // The cancel raises the generation as well, from 2 to 3, so the number handed out at the start
  // no longer matches.
  EXPECT_EQ(d.verification_generation, 3u);
  EXPECT_FALSE(d.verifying);
  EXPECT_FALSE(d.last_check_instant);
}

TEST(DeliveryStateTest, RelockRevokesUnlocksAndLocksOnlyWithAPassword) {
  DeliveryState d;
  // Without a password there is nothing to lock, yet the relock still has to drop this unlock and
  // the desktop holder and raise the generation.
  d.history_lock.unlocked["conn"] = {Instant{}, 0};
  d.history_lock.desktop_holder = "conn";
  d.relock_history();
  EXPECT_FALSE(d.history_lock.locked);
  EXPECT_TRUE(d.history_lock.unlocked.empty());
  EXPECT_FALSE(d.history_lock.desktop_holder);
  EXPECT_EQ(d.history_lock.generation, 1u);

  // The text is no complete hash; being non-empty is enough to lock. An empty text and no value,
  // checked at the end, both leave the history open.
  d.history_lock = HistoryLock::from_stored_hash(std::string("$argon2id$..."));
  EXPECT_TRUE(d.history_lock.locked);
  // Opened by hand, so that the relock has something to close.
  d.history_lock.locked = false;
  d.history_lock.unlocked["conn"] = {Instant{}, 0};
  d.relock_history();
  EXPECT_TRUE(d.history_lock.locked);
  EXPECT_TRUE(d.history_lock.unlocked.empty());

  EXPECT_FALSE(HistoryLock::from_stored_hash(std::string()).locked);
  EXPECT_FALSE(HistoryLock::from_stored_hash(std::nullopt).locked);
}

}  // namespace
}  // namespace vurn::app::core
