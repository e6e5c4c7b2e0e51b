/*
 * Runs job actions by name against stored jobs and checks three results: the error text, the job
 * as stored afterwards and the shared DeliveryState. That state holds the play request, the
 * current player item and the open time picker. Playing does not start sound here; it leaves a job
 * id in play_request, which the tests read back. Tests that need an item in the player store the
 * job first and then call make_current, since a stored "playing" status alone does not occupy the
 * player.
 */
#include "app/playback/job_actions.h"

#include <gtest/gtest.h>

#include <string>

#include "app/playback/playback_fixture.h"
#include "app/playback/reminder_time.h"
#include "storage/stores/jobs/actions.h"
#include "storage/stores/jobs/load_job.h"
#include "storage/stores/jobs/record_operations.h"

namespace vurn::app::playback {
namespace {

using testing::PlaybackTest;

class JobActionsTest : public PlaybackTest {
 protected:
  // Builds a fresh context for each call, so tests that need an operation id call run_job_action
  // themselves.
  Result<void> act(const std::string& id, const std::string& action, bool locked = false) {
    return run(run_job_action(core(), core().ingest, context(locked), id, action));
  }
  // Puts the picker straight into the state, bound to one job and one token; an answer must match
  // both.
  void open_picker(const std::string& id, const std::string& token) {
    with_state([&](core::DeliveryState& s) {
      s.time_picker = std::pair(id, token);
      return 0;
    });
  }
  bool picker_open() {
    return with_state([](core::DeliveryState& s) { return s.time_picker.has_value(); });
  }
};

TEST_F(JobActionsTest, UnknownActionNamesFailAfterTheJobIsLoaded) {
  store(job("a"));
  // Names are matched exactly: upper case, a trailing space and an empty name are all unknown. For
  // a missing job the not-found text wins, because the job is loaded before the name is judged.
  for (const char* action : {"PLAY", "play ", ""}) {
    EXPECT_EQ(error_of(act("a", action)), kUnknownJobActionText) << action;
    EXPECT_EQ(error_of(act("missing", action)), storage::db_jobs::kJobNotFoundText) << action;
  }
  // A deleted job is refused even for a valid action, with its own text rather than the not-found
  // one.
  auto gone = job("gone", "completed");
  gone.deleted = true;
  store(gone);
  EXPECT_EQ(error_of(act("gone", "play")), kJobDeletedText);
}

TEST_F(JobActionsTest, PlayGuardsInTheirOrder) {
  store(job("other", "playing"));
  store(job("queued"));
  auto handled = job("handled", "completed");
  handled.handled = true;
  store(handled);
  auto summary = job("summary", "queued", "event");  // summarised without a language
  store(summary);

  struct Case {
    const char* id;
    const char* action;
    bool locked;
    const char* error;
  };
  const Case cases[] = {
      {"queued", "play", true, kUnlockComputerText},
      {"handled", "play", false, storage::db_jobs::kAlreadyHandledText},
      {"summary", "play", false, kSummaryLanguageText},
  };
  // Nothing is in the player yet, although "other" is stored as playing, so these cases meet their
  // own guard and not the one for a busy player.
  for (const auto& c : cases) EXPECT_EQ(error_of(act(c.id, c.action, c.locked)), c.error) << c.id;

  make_current("other");
  EXPECT_EQ(error_of(act("queued", "play")), kAlreadyPlayingText);
  // Replay meets the same busy player as play but answers with a different text.
  EXPECT_EQ(error_of(act("handled", "replay")), kEndPlaybackBeforeReplayText);
  ASSERT_EQ(error_of(act("other", "play")), "<ok>");  // the current item itself is requested again
  // Requesting the current item again puts it back in the queue and names it in play_request,
  // instead of failing as already playing.
  EXPECT_EQ(stored("other").status, "queued");
  EXPECT_EQ(with_state([](core::DeliveryState& s) { return s.play_request; }), "other");
}

TEST_F(JobActionsTest, ReplayOfAHandledJobCreatesOneReplay) {
  auto handled = job("handled", "completed");
  handled.handled = true;
  store(handled);
  ASSERT_EQ(error_of(act("handled", "replay")), "<ok>");
  ASSERT_EQ(error_of(act("handled", "replay")), "<ok>");  // the open replay is reused
  EXPECT_EQ(count("SELECT COUNT(*) FROM jobs WHERE json_extract(data,'$.replay_of')='handled'"), 1);
  // The request names the new replay job, not the handled one, whose record stays completed.
  const auto requested = with_state([](core::DeliveryState& s) { return s.play_request; });
  ASSERT_TRUE(requested.has_value());
  EXPECT_EQ(stored(*requested).replay_of, "handled");
  EXPECT_EQ(stored("handled").status, "completed");
}

// Run for a control operation, the jobs an action creates (a replay, the
// original spoken as a job of its own) are that operation's resources.
TEST_F(JobActionsTest, NewJobsAreRecordedUnderTheControlOperation) {
  auto handled = job("handled", "completed");
  handled.handled = true;
  store(handled);
  // An event with an original text and an output language is what play_original needs to succeed.
  auto message = job("message", "completed", "event");
  message.original_text = "原文";
  message.output_language = "zh";
  store(message);
  // The operation row is inserted by hand, so op-1 exists before any resource is recorded under
  // it.
  auto added = on_db([](storage::sqlite::Connection& c) {
    return c.execute_batch("INSERT INTO control_operations VALUES('op-1','owner','key','job_action','f','running',1,1)");
  });
  ASSERT_TRUE(added.has_value()) << added.error().message();
  ActionContext operation = context();
  operation.operation_id = "op-1";
  for (const char* id : {"handled", "message"}) {
    const char* action = std::string(id) == "handled" ? "replay" : "play_original";
    ASSERT_EQ(error_of(run(run_job_action(core(), core().ingest, operation, id, action))), "<ok>") << action;
    // Takes the request and clears it, so the second round cannot pass on the id left by the
    // first.
    const auto made = with_state([](core::DeliveryState& s) {
      const auto requested = s.play_request;
      s.play_request.reset();
      return requested;
    });
    ASSERT_TRUE(made.has_value()) << action;
    // Exactly one row is expected, so a job recorded twice fails just like one not recorded.
    EXPECT_EQ(count("SELECT COUNT(*) FROM operation_resources WHERE operation_id='op-1' AND kind='job' AND "
                    "resource_id='" + *made + "'"),
              1)
        << action;
  }
}

TEST_F(JobActionsTest, SnoozeOnlyOpenRemindersAndDeleteOnlyEndedJobs) {
  store(job("speak"));
  auto handled = job("handled-reminder", "queued", "reminder");
  handled.handled = true;
  store(handled);
  store(job("cancelled-reminder", "cancelled", "reminder"));
  // One text covers three reasons: the wrong kind, already handled, and cancelled.
  for (const char* id : {"speak", "handled-reminder", "cancelled-reminder"}) {
    EXPECT_EQ(error_of(act(id, "snooze")), storage::db_jobs::kOnlyOpenRemindersText) << id;
  }
  EXPECT_EQ(error_of(act("speak", "delete")), storage::db_jobs::kRecordStillOpenText);

  // Completed but not handled still counts as open, so this reminder can be snoozed.
  auto reminder = job("reminder", "completed", "reminder");
  // One empty part stands for speech already prepared; snoozing must drop it, which the parts
  // check below confirms.
  reminder.speech.parts = {{}};
  store(reminder);
  make_current("reminder");
  ASSERT_EQ(error_of(act("reminder", "snooze")), "<ok>");
  const auto after = stored("reminder");
  EXPECT_EQ(after.status, "queued");
  EXPECT_EQ(after.ready_at, kNow + kSnoozeMs);
  EXPECT_TRUE(after.speech.parts.empty());
  // Snoozing the current item also empties the player, so the postponed reminder does not stay
  // loaded.
  EXPECT_EQ(with_state([](core::DeliveryState& s) { return s.player.job_id; }), std::nullopt);
}

// A reminder still ahead moves ten minutes from its own time; one that has
// fired (or is due now) ten minutes from now.
TEST_F(JobActionsTest, SnoozeNeverBringsAReminderForward) {
  // The new time is the later of ready_at and kNow, plus kSnoozeMs. The reminder due in 60,000 ms
  // lands at kNow + 60,000 + kSnoozeMs, while the one that fired an hour ago counts from kNow.
  // Counting from now in every case would pull tomorrow's reminder forward by almost a day.
  const struct {
    const char* id;
    std::int64_t ready_at;
    std::int64_t postponed_to;
  } cases[] = {
      {"tomorrow", kNow + 86'400'000, kNow + 86'400'000 + kSnoozeMs},
      {"in-a-minute", kNow + 60'000, kNow + 60'000 + kSnoozeMs},
      {"due-now", kNow, kNow + kSnoozeMs},
      {"fired", kNow - 3'600'000, kNow + kSnoozeMs},
  };
  for (const auto& c : cases) {
    auto reminder = job(c.id, "queued", "reminder");
    reminder.ready_at = c.ready_at;
    store(reminder);
    ASSERT_EQ(error_of(act(c.id, "snooze")), "<ok>") << c.id;
    EXPECT_EQ(stored(c.id).ready_at, c.postponed_to) << c.id;
  }
}

TEST_F(JobActionsTest, SkipOfThePlayingJobDropsTheItem) {
  store(job("playing", "playing"));
  store(job("expired", "expired"));
  make_current("playing");
  ASSERT_EQ(error_of(act("playing", "skip")), "<ok>");
  EXPECT_EQ(stored("playing").status, "skipped");
  EXPECT_EQ(with_state([](core::DeliveryState& s) { return s.generation; }), 1U);
  // Skipping an ended job succeeds but must change nothing, so the whole record is compared and
  // not just its status.
  const auto expired = stored("expired");
  ASSERT_EQ(error_of(act("expired", "skip")), "<ok>");
  EXPECT_EQ(stored("expired"), expired);
}

TEST_F(JobActionsTest, ReminderTimeAnswers) {
  store(job("reminder", "completed", "reminder"));
  const std::string prefix(kReminderTimePrefix);
  struct Case {
    const char* answer;
    const char* error;
  };
  open_picker("reminder", "tok");
  // An answer is a token, a colon, then a time in milliseconds or "cancel". Without a colon it is
  // invalid; with the wrong token the picker counts as expired. The number may have one leading
  // plus but then needs digits only, so "+-5" fails, and the 20-digit value does not fit in 64
  // bits.
  const Case refused[] = {
      {"abc", kInvalidReminderTimeText},
      {"", kInvalidReminderTimeText},
      {"other:cancel", kReminderPickerExpiredText},
      {"tok:12x", kInvalidReminderTimeText},
      {"tok:+-5", kInvalidReminderTimeText},
      {"tok:99999999999999999999", kInvalidReminderTimeText},
  };
  for (const auto& c : refused) EXPECT_EQ(error_of(act("reminder", prefix + c.answer)), c.error) << c.answer;
  // The token is right but belongs to another job's picker. This test never stores other-job, yet
  // the answer is about the picker and not about a missing job.
  EXPECT_EQ(error_of(act("other-job", prefix + "tok:cancel")), kReminderPickerExpiredText);

  const std::string now = std::to_string(kNow);
  // The window excludes its start and includes its end: kNow is refused, kNow + kReminderWindowMs
  // is accepted, and one millisecond more is refused.
  const std::string latest = std::to_string(kNow + kReminderWindowMs);
  const std::string too_late = std::to_string(kNow + kReminderWindowMs + 1);
  EXPECT_EQ(error_of(act("reminder", prefix + "tok:" + now)), kReminderOutOfWindowText);
  EXPECT_EQ(error_of(act("reminder", prefix + "tok:" + too_late)), kReminderOutOfWindowText);
  EXPECT_TRUE(picker_open());  // a failed answer keeps the picker

  ASSERT_EQ(error_of(act("reminder", prefix + "tok:+" + latest)), "<ok>");
  EXPECT_FALSE(picker_open());
  const auto postponed = stored("reminder");
  EXPECT_EQ(postponed.status, "queued");
  EXPECT_EQ(postponed.ready_at, kNow + kReminderWindowMs);
  // A token works once. The accepted answer closed the picker, so repeating the same time finds
  // none open.
  EXPECT_EQ(error_of(act("reminder", prefix + "tok:" + latest)), kReminderPickerExpiredText);

  open_picker("reminder", "t2");
  ASSERT_EQ(error_of(act("reminder", prefix + "t2:cancel")), "<ok>");
  EXPECT_FALSE(picker_open());
  // Cancelling closes the picker and succeeds, but leaves the reminder at the time set before.
  EXPECT_EQ(stored("reminder"), postponed);
}

TEST_F(JobActionsTest, AReminderForAnotherJobRepeatsIt) {
  auto spoken = job("spoken", "completed");
  spoken.title = "会议";
  spoken.text = "三点开会";
  store(spoken);
  open_picker("spoken", "tok");
  const std::string at = std::to_string(kNow + 60000);
  ASSERT_EQ(error_of(act("spoken", std::string(kReminderTimePrefix) + "tok:" + at)), "<ok>");
  // The finished job stays as it was; the reminder is a new job carrying its title and text.
  EXPECT_EQ(stored("spoken"), spoken);
  EXPECT_EQ(count("SELECT COUNT(*) FROM jobs WHERE json_extract(data,'$.kind')='reminder' AND "
                  "json_extract(data,'$.text')='三点开会' AND json_extract(data,'$.title')='会议'"),
            1);
}

TEST_F(JobActionsTest, CancelAndHandledLetThePlayerGo) {
  store(job("current", "playing"));
  make_current("current");
  ASSERT_EQ(error_of(act("current", "cancel")), "<ok>");
  EXPECT_EQ(stored("current").status, "cancelled");
  EXPECT_EQ(with_state([](core::DeliveryState& s) { return s.player.job_id; }), std::nullopt);

  store(job("next", "playing"));
  make_current("next");
  ASSERT_EQ(error_of(act("next", "handled")), "<ok>");
  const auto handled = stored("next");
  EXPECT_TRUE(handled.handled);
  // Marking a playing job as handled also ends it, as interrupted, which is why the delete below
  // is accepted where a job still open would be refused.
  EXPECT_EQ(handled.status, "interrupted");
  EXPECT_EQ(with_state([](core::DeliveryState& s) { return s.player.job_id; }), std::nullopt);
  ASSERT_EQ(error_of(act("next", "delete")), "<ok>");
  EXPECT_TRUE(stored("next").deleted);
}

TEST_F(JobActionsTest, RetryPassesTheStoreDecision) {
  auto failed = job("failed", "failed", "event");
  // With the text gone there is nothing to speak, and the retry sends the event back to wait for a
  // summary, ready at once.
  failed.text.clear();
  store(failed);
  store(job("done", "completed"));
  ASSERT_EQ(error_of(act("failed", "retry")), "<ok>");
  const auto retried = stored("failed");
  EXPECT_EQ(retried.status, "pending_summary");
  EXPECT_EQ(retried.wait_reason, "summary_retry_requested");
  EXPECT_EQ(retried.ready_at, kNow);
  EXPECT_EQ(error_of(act("done", "retry")), storage::db_jobs::kRetryEndedText);
}

TEST_F(JobActionsTest, PlayOriginalSpeaksTheOriginalWithinItsBudget) {
  auto fits = job("fits", "completed", "event");
  // The budget counts characters, not bytes: 9,999 letters plus one three-byte character make
  // 10,002 bytes in UTF-8 but only 10,000 characters, which just fits. The extra "b" below makes
  // 10,001 and is refused.
  fits.original_text = std::string(kOriginalBudgetChars - 1, 'a') + "文";  // 10,000 characters
  fits.output_language = "zh";
  store(fits);
  auto too_long = fits;
  too_long.id = "too-long";
  too_long.original_text += "b";
  store(too_long);
  store(job("typed", "completed", "speak"));

  EXPECT_EQ(error_of(act("too-long", "play_original")), kOriginalTooLongText);
  // A job of kind speak has no message behind it, so there is no original to play.
  EXPECT_EQ(error_of(act("typed", "play_original")), kOriginalFromMessageText);
  EXPECT_EQ(error_of(act("fits", "play_original", true)), kUnlockComputerText);
  ASSERT_EQ(error_of(act("fits", "play_original")), "<ok>");
  const auto requested = with_state([](core::DeliveryState& s) { return s.play_request; });
  ASSERT_TRUE(requested.has_value());
  const auto spoken = stored(*requested);
  EXPECT_EQ(spoken.kind, "speak");
  EXPECT_EQ(spoken.source_id, "local-ui");
  EXPECT_EQ(spoken.title, std::string(kOriginalTitlePrefix) + fits.title);
  EXPECT_EQ(spoken.text, fits.original_text);

  make_current(*requested);
  // The player holds the spoken copy, not "fits" itself, and that is enough to refuse a second
  // request.
  EXPECT_EQ(error_of(act("fits", "play_original")), kEndPlaybackFirstText);
}

TEST_F(JobActionsTest, DeletingAJobStopsItsReplay) {
  store(job("original", "completed"));
  ASSERT_EQ(error_of(act("original", "replay")), "<ok>");
  const auto replay = with_state([](core::DeliveryState& s) { return s.play_request; });
  ASSERT_TRUE(replay.has_value());
  // The player holds the replay, whose id differs from the deleted job's, so deletion must follow
  // the link between them to let the player go.
  make_current(*replay);
  ASSERT_EQ(error_of(act("original", "delete")), "<ok>");
  EXPECT_TRUE(stored("original").deleted);
  EXPECT_EQ(with_state([](core::DeliveryState& s) { return s.player.job_id; }), std::nullopt);
  // Deletion only marks the record, which can still be read, but further actions on it are
  // refused.
  EXPECT_EQ(error_of(act("original", "archive")), kJobDeletedText);
}

}  // namespace
}  // namespace vurn::app::playback
