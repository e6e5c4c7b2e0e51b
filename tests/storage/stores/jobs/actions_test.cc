/*
 * Runs the rules that change a job's state as tables of small cases, then exercises the summary
 * retry against a database. Each row prepares a job, applies one rule or retry at a fixed clock
 * and states the outcome: the fields that change, no change, or a refusal with its exact text.
 * Rule rows go to the fixture's shared runner, while retry rows are first adapted to the same
 * outcome check by a lambda. Expected edits are written as differences from the prepared job, so a
 * field that is prepared and not mentioned again must survive. Two closing tests cover expiry
 * taken from batch members and jobs that do not exist.
 */
#include "storage/stores/jobs/actions.h"

#include "storage/stores/jobs/caption.h"
#include "storage/stores/jobs/rule_cases.h"

#include <functional>
#include <vector>

namespace vurn::storage::db_jobs {
namespace {

using domain::model::Job;
using domain::model::JobStatus;
using job_testing::make_job;

// Fixed clock in milliseconds. Rows place times relative to it, so a boundary such as kNow against
// kNow + 1 is exact and does not depend on when the test runs.
constexpr std::int64_t kNow = 1781524800000;

using job_testing::Outcome;
using Case = job_testing::RuleCase;

void status(Job& j, const char* s) { j.status = s; }

// Speech state with visible content in the fields it sets, so that clearing it shows up in a
// comparison. The one entry in parts also matters to the retry table, where an interrupted job can
// be retried with speech parts and is refused without them.
domain::model::SpeechProgress some_speech() {
  domain::model::SpeechProgress speech;
  speech.key = "k";
  speech.text_key = "t";
  speech.parts = {{"一", "a", true}};
  speech.next = 1;
  speech.welcome_token = 3;
  return speech;
}

// Rules that take arguments are wrapped in a lambda, because a row holds something to call for a
// rule, not the rule itself. The last field is the refusal text and is given only in kRejected
// rows. The table is a function-local static, built on the first call, so the returned reference
// stays valid.
const std::vector<Case>& cases() {
  static const std::vector<Case> table = {
      {"recheck: text queues again", recheck_source_rules_rule, [](Job& j) { status(j, "playing"); },
       Outcome::kChanged,
       [](Job& j) { status(j, "queued"); j.wait_reason = "来源规则已改变，等待重新核验"; j.ready_at = kNow; }},
      {"recheck: empty text of any kind waits for its summary", recheck_source_rules_rule,
       [](Job& j) { j.text.clear(); j.kind = "speak"; }, Outcome::kChanged,
       [](Job& j) { status(j, "pending_summary"); j.wait_reason = "来源规则已改变，等待重新核验"; j.ready_at = kNow; }},
      {"recheck: ended declines", recheck_source_rules_rule, [](Job& j) { status(j, "skipped"); },
       Outcome::kDeclined, nullptr},
      {"recheck: handled declines", recheck_source_rules_rule, [](Job& j) { j.handled = true; }, Outcome::kDeclined,
       nullptr},
      {"cancel: always, wait reason cleared", cancel_rule, [](Job& j) { status(j, "completed"); j.wait_reason = "w"; },
       Outcome::kChanged, [](Job& j) { status(j, "cancelled"); j.wait_reason.reset(); }},
      {"set status: skipped", [] { return set_status_rule(JobStatus::skipped); }, [](Job& j) { j.wait_reason = "w"; },
       Outcome::kChanged, [](Job& j) { status(j, "skipped"); j.wait_reason.reset(); }},
      {"event ids replaced", [] { return set_event_ids_rule({"e2", "e3"}); }, [](Job& j) { j.event_ids = {"e1"}; },
       Outcome::kChanged, [](Job& j) { j.event_ids = {"e2", "e3"}; }},
      {"play: queued now, expiry cleared", queue_now_rule,
       [](Job& j) { status(j, "failed"); j.error = "e"; j.wait_reason = "w"; j.expires_at = 5; }, Outcome::kChanged,
       [](Job& j) {
         // The prepared expiry of 5 is far before kNow, yet the job is queued: playing on request
         // drops the expiry and does not refuse the job for it.
         status(j, "queued");
         j.error.reset();
         j.wait_reason.reset();
         j.expires_at.reset();
         j.ready_at = kNow;
         // Both times move to the clock, so neither a later ready time nor an open merge window
         // holds the job back. The snooze rows below expect only ready_at to move.
         j.merge_until = kNow;
       }},
      {"play: empty event waits for its summary", queue_now_rule, [](Job& j) { j.text.clear(); j.kind = "event"; },
       Outcome::kChanged, [](Job& j) { status(j, "pending_summary"); j.ready_at = kNow; j.merge_until = kNow; }},
      {"play: empty webhook batch is queued", queue_now_rule,
       [](Job& j) { j.text.clear(); j.kind = "webhook_batch"; }, Outcome::kChanged,
       [](Job& j) { status(j, "queued"); j.ready_at = kNow; j.merge_until = kNow; }},
      {"play: handled rejects", queue_now_rule, [](Job& j) { j.handled = true; }, Outcome::kRejected, nullptr,
       "事项已处理，请使用重播"},
      {"snooze: completed reminder queued at the new time", [] { return postpone_reminder_rule(kNow + 600000); },
       [](Job& j) {
         // Fills the fields that snoozing must wipe. If they were left at their defaults, the row
         // would pass even when the rule forgot to clear them.
         j.kind = "reminder";
         status(j, "completed");
         j.error = "e";
         j.wait_reason = "w";
         j.speech = some_speech();
         j.playback_run_id = "run";
       },
       Outcome::kChanged,
       [](Job& j) {
         status(j, "queued");
         // The ready time is the argument given to the rule, here ten minutes after the clock, and
         // not the clock itself.
         j.ready_at = kNow + 600000;
         j.error.reset();
         j.wait_reason.reset();
         // Old speech progress and the run id go together, so the postponed reminder starts from
         // the beginning and keeps no tie to the earlier playback.
         j.speech = {};
         j.playback_run_id.clear();
       }},
      {"snooze: expired reminder accepted", [] { return postpone_reminder_rule(kNow); },
       [](Job& j) { j.kind = "reminder"; status(j, "expired"); }, Outcome::kChanged,
       [](Job& j) { status(j, "queued"); j.ready_at = kNow; }},
      {"snooze: cancelled reminder rejects", [] { return postpone_reminder_rule(kNow); },
       [](Job& j) { j.kind = "reminder"; status(j, "cancelled"); }, Outcome::kRejected, nullptr,
       "仅可延后未完成的提醒"},
      {"snooze: not a reminder rejects", [] { return postpone_reminder_rule(kNow); }, [](Job&) {},
       Outcome::kRejected, nullptr, "仅可延后未完成的提醒"},
      {"snooze: deleted reminder rejects", [] { return postpone_reminder_rule(kNow); },
       [](Job& j) { j.kind = "reminder"; j.deleted = true; }, Outcome::kRejected, nullptr, "仅可延后未完成的提醒"},
      {"snooze: handled reminder rejects", [] { return postpone_reminder_rule(kNow); },
       [](Job& j) { j.kind = "reminder"; j.handled = true; }, Outcome::kRejected, nullptr, "仅可延后未完成的提醒"},
      {"pause held: queued pauses", pause_held_rule, [](Job&) {}, Outcome::kChanged,
       [](Job& j) { status(j, "paused"); j.wait_reason = "手动暂停"; }},
      {"pause held: completed declines", pause_held_rule, [](Job& j) { status(j, "completed"); },
       Outcome::kDeclined, nullptr},
      {"pause held: deleted declines", pause_held_rule, [](Job& j) { j.deleted = true; }, Outcome::kDeclined,
       nullptr},
      {"pause playing: always pauses", pause_playing_rule, [](Job& j) { status(j, "completed"); j.handled = true; },
       Outcome::kChanged, [](Job& j) { status(j, "paused"); j.wait_reason = "手动暂停"; }},
      {"resume: paused queued now", resume_paused_rule, [](Job& j) { status(j, "paused"); j.wait_reason = "手动暂停"; },
       Outcome::kChanged, [](Job& j) { status(j, "queued"); j.wait_reason.reset(); j.ready_at = kNow; }},
      {"resume: queued declines", resume_paused_rule, [](Job&) {}, Outcome::kDeclined, nullptr},
      {"resume: handled paused declines", resume_paused_rule, [](Job& j) { status(j, "paused"); j.handled = true; },
       Outcome::kDeclined, nullptr},
      {"end held: interrupted", [] { return end_held_rule(JobStatus::interrupted); },
       [](Job& j) { j.wait_reason = "w"; },
       Outcome::kChanged, [](Job& j) { status(j, "interrupted"); j.wait_reason.reset(); }},
      {"end held: deleted declines", [] { return end_held_rule(JobStatus::skipped); }, [](Job& j) { j.deleted = true; },
       Outcome::kDeclined, nullptr},
      {"end held: expired declines", [] { return end_held_rule(JobStatus::skipped); },
       [](Job& j) { status(j, "expired"); },
       Outcome::kDeclined, nullptr},
      {"requeue: deleted playing job goes back", [] { return requeue_after_playback_rule("等待"); },
       [](Job& j) { status(j, "playing"); j.deleted = true; }, Outcome::kChanged,
       [](Job& j) { status(j, "queued"); j.wait_reason = "等待"; j.ready_at = kNow; }},
      {"requeue: completed declines", [] { return requeue_after_playback_rule("等待"); },
       [](Job& j) { status(j, "completed"); }, Outcome::kDeclined, nullptr},
      {"requeue: handled declines", [] { return requeue_after_playback_rule("等待"); },
       [](Job& j) { j.handled = true; }, Outcome::kDeclined, nullptr},
      {"caption: queued job plays as a caption", [] { return claim_for_caption_rule("hello", "纯字幕模式"); },
       [](Job& j) { j.error = "e"; j.delivered_at = 9; }, Outcome::kChanged,
       [](Job& j) {
         // The claim needs the caller's text to equal the job's text exactly: "hello" is claimed
         // here, while "hellO" leaves the job alone further down. The prepared delivered_at of 9
         // is not listed, so it must be kept.
         status(j, "playing");
         j.delivery_mode = "subtitle_only";
         j.error.reset();
         // The reason is the rule's second argument, stored as given. Expiry is checked strictly
         // against the clock: kNow + 1 can still be claimed, kNow cannot.
         j.wait_reason = "纯字幕模式";
       }},
      {"caption: expiry one millisecond ahead is claimed", [] { return claim_for_caption_rule("hello", "r"); },
       [](Job& j) { status(j, "synthesizing"); j.expires_at = kNow + 1; }, Outcome::kChanged,
       [](Job& j) { status(j, "playing"); j.delivery_mode = "subtitle_only"; j.wait_reason = "r"; }},
      {"caption: expiring now declines", [] { return claim_for_caption_rule("hello", "r"); },
       [](Job& j) { j.expires_at = kNow; }, Outcome::kLeft, nullptr},
      {"caption: another text declines", [] { return claim_for_caption_rule("hellO", "r"); }, [](Job&) {},
       Outcome::kLeft, nullptr},
      {"caption: paused declines", [] { return claim_for_caption_rule("hello", "r"); },
       [](Job& j) { status(j, "paused"); }, Outcome::kLeft, nullptr},
      {"caption: handled declines", [] { return claim_for_caption_rule("hello", "r"); },
       [](Job& j) { j.handled = true; }, Outcome::kLeft, nullptr},
      {"caption: deleted declines", [] { return claim_for_caption_rule("hello", "r"); },
       [](Job& j) { j.deleted = true; }, Outcome::kLeft, nullptr},
      {"caption pause: playing caption pauses, mode kept", pause_captioned_rule,
       [](Job& j) { status(j, "playing"); j.delivery_mode = "subtitle_only"; }, Outcome::kChanged,
       [](Job& j) { status(j, "paused"); j.wait_reason = "手动暂停"; }},
      {"caption pause: already paused declines", pause_captioned_rule, [](Job& j) { status(j, "paused"); },
       Outcome::kLeft, nullptr},
      {"caption pause: completed declines", pause_captioned_rule, [](Job& j) { status(j, "completed"); },
       Outcome::kLeft, nullptr},
  };
  return table;
}

// Adds nothing to its base; it gives these tests a suite name of their own.
class ActionsTest : public job_testing::RuleCaseTest {};

// The same kNow is passed to the runner as the expected edits use. With another clock, the rows
// that compare ready_at or merge_until would fail.
TEST_F(ActionsTest, EachRuleChangesDeclinesOrRejects) { expect_rule_cases(cases(), kNow); }

// Retry cases: the job before, the outcome and what the job becomes.
struct RetryCase {
  const char* name;
  std::function<void(Job&)> before;
  const char* rejection;                // null when the retry goes on or has nothing to do
  std::function<void(Job&)> after;      // null when nothing is stored
};

TEST_F(ActionsTest, SummaryRetryRefusesOrStartsAfresh) {
  // Builds the expected edit for a successful retry; only the resulting status differs between
  // rows. The inner lambda copies the pointer, since it outlives this call's parameter, and the
  // string literals passed in last for the whole program.
  const auto retried = [](const char* status_text) {
    return [status_text](Job& j) {
      j.status = status_text;
      j.archived = false;
      // The whole retry record is reset, so the attempt count, attempt id and failure kind of the
      // earlier try do not carry over.
      j.summary_retry = {};
      j.error.reset();
      j.wait_reason = "summary_retry_requested";
      j.ready_at = kNow;
    };
  };
  const std::vector<RetryCase> table = {
      {"failed job is queued again", [](Job& j) { status(j, "failed"); j.error = "e"; j.archived = true;
         // Three earlier attempts, a recorded failure and the archived flag do not block a retry
         // by hand.
         j.summary_retry.attempts = 3; j.summary_retry.failure_kind = "timeout"; },
       nullptr, retried("queued")},
      {"expiring now is expired", [](Job& j) { status(j, "failed"); j.expires_at = kNow; },
       "此播报已过期，不能重试", nullptr},
      {"expiring a millisecond later is retried", [](Job& j) { status(j, "failed"); j.expires_at = kNow + 1; },
       nullptr, retried("queued")},
      {"handled", [](Job& j) { status(j, "failed"); j.handled = true; }, "已处理或结束的记录不能重试，请使用重播",
       nullptr},
      {"ended", [](Job& j) { status(j, "completed"); }, "已处理或结束的记录不能重试，请使用重播", nullptr},
      {"deleted", [](Job& j) { status(j, "failed"); j.deleted = true; }, "已处理或结束的记录不能重试，请使用重播",
       nullptr},
      {"mail reload under way", [](Job& j) { status(j, "failed"); j.summary_retry.mail_reload_id = "r"; },
       "正在重新读取原文，请稍候", nullptr},
      {"attempt 89 999 ms old is busy", [](Job& j) {
         // An attempt counts as running for 90 seconds. At 89,999 ms it still blocks a retry; the
         // next row, at exactly 90,000 ms, no longer does.
         status(j, "pending_summary"); j.summary_retry.attempt_id = "a"; j.summary_retry.started_at = kNow - 89999; },
       "AI 正在整理，请等待本次请求结束", nullptr},
      {"attempt 90 000 ms old is retried", [](Job& j) {
         // With its text empty the job goes back to pending_summary, whereas rows that keep their
         // text go to queued.
         status(j, "pending_summary"); j.text.clear(); j.kind = "event"; j.summary_retry.attempts = 1;
         j.summary_retry.attempt_id = "a"; j.summary_retry.started_at = kNow - 90000; },
       nullptr, retried("pending_summary")},
      {"attempt an hour in the future is lost", [](Job& j) {
         status(j, "pending_summary"); j.summary_retry.attempt_id = "a";
         // A start time ahead of the clock gives an age of minus one hour. A plain "younger than
         // 90 seconds" test would call that busy and block retries for over an hour, so such an
         // attempt must count as lost.
         j.summary_retry.started_at = kNow + 3600000; },
       nullptr, retried("queued")},
      {"interrupted with speech parts", [](Job& j) { status(j, "interrupted"); j.speech = some_speech(); },
       nullptr, retried("queued")},
      {"interrupted without speech parts", [](Job& j) { status(j, "interrupted"); }, "当前状态不能重试", nullptr},
      {"queued", [](Job&) {}, "当前状态不能重试", nullptr},
      {"pending without attempt or error", [](Job& j) { status(j, "pending_summary"); }, nullptr, nullptr},
      {"empty webhook batch waits for its summary", [](Job& j) {
         // Differs from queue_now_rule, which queues an empty webhook batch directly; a retry
         // sends it to wait for its summary.
         status(j, "failed"); j.text.clear(); j.kind = "webhook_batch"; }, nullptr, retried("pending_summary")},
  };
  for (const RetryCase& c : table) {
    SCOPED_TRACE(c.name);
    const bool stores = c.after != nullptr;
    // Adapts the retry to the result type that expect_outcome takes. Errors pass through
    // unchanged. On success the bool repeats what the row expects and tells nothing about the
    // call, so the real evidence is the comparison of the job with the after edit.
    auto retry = [&]() -> Result<bool> {
      auto done = request_summary_retry_body(db(), "j", kNow);
      if (!done) return std::unexpected(done.error());
      return stores;
    };
    // A refusal text decides first, then the presence of an after edit. A row with neither, such
    // as pending without attempt or error, must succeed and leave the job as it was.
    const Outcome outcome = c.rejection ? Outcome::kRejected : stores ? Outcome::kChanged : Outcome::kLeft;
    expect_outcome(c.before, retry, outcome, c.after, c.rejection, kNow);
  }
}

// The job's id is also the batch id, which is how the retry finds the members. The test sets no
// expiry on the job itself, so both the refusal and the later stored value come from the member
// row.
TEST_F(ActionsTest, SummaryRetryOfAWebhookBatchTakesItsMembersExpiry) {
  exec("INSERT INTO external_batches(id,source_id,state,first_at,last_at,due_at,source_json,priority,request_count) "
       "VALUES('b','src','collecting',0,0,0,'{}','normal',1)");
  // One millisecond before the clock, so the only member has already expired and the retry must be
  // refused.
  exec("INSERT INTO external_batch_members(batch_id,event_id,content_hash,repetitions,expires_at) "
       "VALUES('b','e','h1',1," + std::to_string(kNow - 1) + ")");
  Job batch = make_job("b", "failed");
  batch.kind = "webhook_batch";
  store(batch);
  auto refused = request_summary_retry_body(db(), "b", kNow);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(), "此播报已过期，不能重试");

  // Moving the member's expiry to 50 ms ahead is the only change between the two calls, so it
  // alone turns the refusal into a retry.
  exec("UPDATE external_batch_members SET expires_at=" + std::to_string(kNow + 50));
  ASSERT_TRUE(request_summary_retry_body(db(), "b", kNow).has_value());
  // The member's expiry must be written to the job as well, not just used for the check.
  EXPECT_EQ(stored("b").expires_at, kNow + 50);
  EXPECT_EQ(stored("b").status, "queued");
}

TEST_F(ActionsTest, AMissingJobIsNotFoundAndNothingIsCreated) {
  auto retry = request_summary_retry_body(db(), "none", kNow);
  ASSERT_FALSE(retry.has_value());
  EXPECT_EQ(retry.error().message(), "任务不存在");
  // Here the rule is built by the call and handed to the general update, which must report a
  // missing job with the same message as the retry.
  auto play = update_job_body(db(), "none", queue_now_rule(), kNow);
  ASSERT_FALSE(play.has_value());
  EXPECT_EQ(play.error().message(), "任务不存在");
  // No job is stored in this test, so any row found here would have been inserted by one of the
  // two failed calls.
  EXPECT_TRUE(texts("SELECT id FROM jobs").empty());
}

}  // namespace
}  // namespace vurn::storage::db_jobs
