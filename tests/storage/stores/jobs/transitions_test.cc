/*
 * Runs the job transition rules against stored jobs and checks which ones change a job, leave it
 * alone or reject the request. Most of this is a table: each entry pairs a rule with an edit that
 * prepares the job, the expected outcome and an edit that describes the expected difference. The
 * remaining tests call update_job_body directly, for a missing job, for a user's change that lands
 * before the delivery pass's own, and for a later step whose failure must undo the job write.
 */
#include "storage/stores/jobs/transitions.h"

#include "storage/stores/jobs/rule_cases.h"
#include "storage/stores/jobs/update.h"

#include <functional>
#include <vector>

namespace vurn::storage::db_jobs {
namespace {

using domain::model::Job;
using job_testing::make_job;

// The time limits in the table sit on this value or one millisecond after it, so both sides of
// each boundary are tested.
constexpr std::int64_t kNow = 1781524800000;

using job_testing::Outcome;
using Case = job_testing::RuleCase;

void status(Job& j, const char* s) { j.status = s; }

// The starting job is queued, which is why some entries prepare nothing. A field that the expected
// edit does not mention must keep its prepared value, which is how "error kept" is checked. Rules
// that take arguments are wrapped in lambdas because the table stores something that makes a rule,
// not the rule itself. Rejections also name their message. For expiry, expires_at equal to kNow is
// due and kNow + 1 is not. The table is static, so it is built once and can be returned by
// reference.
const std::vector<Case>& cases() {
  static const std::vector<Case> table = {
      {"start: synthesizing with wait reason plays, error kept", start_delivery_rule,
       [](Job& j) { status(j, "synthesizing"); j.wait_reason = "w"; j.error = "e"; }, Outcome::kChanged,
       [](Job& j) { status(j, "playing"); j.wait_reason.reset(); }},
      {"start: paused plays", start_delivery_rule, [](Job& j) { status(j, "paused"); }, Outcome::kChanged,
       [](Job& j) { status(j, "playing"); }},
      {"start: queued rejects", start_delivery_rule, [](Job&) {}, Outcome::kRejected, nullptr, "播放任务已改变"},
      {"start: handled paused rejects", start_delivery_rule, [](Job& j) { status(j, "paused"); j.handled = true; },
       Outcome::kRejected, nullptr, "播放任务已改变"},
      {"interrupt requeue: failed becomes queued", [] { return interrupt_delivery_rule("cut", true); },
       [](Job& j) { status(j, "failed"); j.error = "old"; }, Outcome::kChanged,
       [](Job& j) { status(j, "queued"); j.error.reset(); j.wait_reason = "播放已中断，等待恢复"; }},
      {"interrupt fail: playing becomes failed", [] { return interrupt_delivery_rule("cut", false); },
       [](Job& j) { status(j, "playing"); j.wait_reason = "w"; }, Outcome::kChanged,
       [](Job& j) { status(j, "failed"); j.error = "cut"; j.wait_reason.reset(); }},
      {"interrupt: completed declines", [] { return interrupt_delivery_rule("cut", true); },
       [](Job& j) { status(j, "completed"); }, Outcome::kDeclined, nullptr},
      {"interrupt: handled playing declines", [] { return interrupt_delivery_rule("cut", false); },
       [](Job& j) { status(j, "playing"); j.handled = true; }, Outcome::kDeclined, nullptr},
      {"fail: handled queued still fails", [] { return fail_delivery_rule("没有可播报文本"); },
       [](Job& j) { j.handled = true; j.wait_reason = "w"; }, Outcome::kChanged,
       [](Job& j) { status(j, "failed"); j.error = "没有可播报文本"; j.wait_reason.reset(); }},
      {"fail: skipped declines", [] { return fail_delivery_rule("x"); }, [](Job& j) { status(j, "skipped"); },
       Outcome::kDeclined, nullptr},
      {"pause: failed pauses, error kept", pause_delivery_rule, [](Job& j) { status(j, "failed"); j.error = "e"; },
       Outcome::kChanged, [](Job& j) { status(j, "paused"); }},
      {"pause: expired declines", pause_delivery_rule, [](Job& j) { status(j, "expired"); }, Outcome::kDeclined,
       nullptr},
      {"resume: paused plays, wait reason kept", resume_delivery_rule,
       [](Job& j) { status(j, "paused"); j.wait_reason = "w"; }, Outcome::kChanged,
       [](Job& j) { status(j, "playing"); }},
      {"resume: queued declines", resume_delivery_rule, [](Job&) {}, Outcome::kDeclined, nullptr},
      {"audio mode: deleted completed job", audio_delivery_mode_rule,
       [](Job& j) { status(j, "completed"); j.deleted = true; j.delivery_mode = "subtitle_only"; },
       Outcome::kChanged, [](Job& j) { j.delivery_mode = "audio"; }},
      {"next part: playing keeps error", next_part_rule, [](Job& j) { status(j, "playing"); j.error = "e"; },
       Outcome::kChanged, [](Job& j) { status(j, "queued"); j.wait_reason = "等待下一语音片段"; }},
      {"next part: handled declines", next_part_rule, [](Job& j) { status(j, "playing"); j.handled = true; },
       Outcome::kDeclined, nullptr},
      {"caption cut: playing requeues", interrupted_caption_rule, [](Job& j) { status(j, "playing"); },
       Outcome::kChanged, [](Job& j) { status(j, "queued"); j.wait_reason = "字幕展示被中断，等待恢复"; }},
      {"caption cut: paused declines", interrupted_caption_rule, [](Job& j) { status(j, "paused"); },
       Outcome::kDeclined, nullptr},
      {"caption cut: deleted playing declines", interrupted_caption_rule,
       [](Job& j) { status(j, "playing"); j.deleted = true; }, Outcome::kDeclined, nullptr},
      {"caption never shown: requeued without its caption mark", unshown_caption_rule,
       [](Job& j) { status(j, "playing"); j.delivery_mode = "subtitle_only"; j.error = "e"; }, Outcome::kChanged,
       [](Job& j) { status(j, "queued"); j.wait_reason = "字幕展示被中断，等待恢复"; j.delivery_mode.reset(); }},
      {"caption never shown: handled playing keeps its mode", unshown_caption_rule,
       [](Job& j) { status(j, "playing"); j.handled = true; j.delivery_mode = "subtitle_only"; }, Outcome::kDeclined,
       nullptr},
      {"claim: due queued job, earlier delivery cleared", claim_for_speech_rule,
       [](Job& j) {
         // Ready exactly now counts as due; the next case moves this one millisecond later and the
         // claim is declined.
         j.ready_at = kNow;
         // A deleted job can still be claimed, and since the expected edit does not mention the
         // flag, it must stay set.
         j.deleted = true;
         j.wait_reason = "w";
         j.error = "e";
         // Traces of an earlier delivery, which the claim has to wipe so they are not taken for
         // the result of the new one.
         j.delivered_at = 5;
         j.delivery_mode = "audio";
       },
       Outcome::kChanged,
       [](Job& j) {
         // Claiming goes to synthesizing, one of the states that the start rule at the top of the
         // table accepts, and not straight to playing.
         status(j, "synthesizing");
         j.wait_reason.reset();
         j.error.reset();
         j.delivered_at.reset();
         j.delivery_mode.reset();
       }},
      {"claim: ready one millisecond later declines", claim_for_speech_rule, [](Job& j) { j.ready_at = kNow + 1; },
       Outcome::kLeft, nullptr},
      {"claim: handled declines", claim_for_speech_rule, [](Job& j) { j.handled = true; }, Outcome::kLeft,
       nullptr},
      {"claim: paused declines", claim_for_speech_rule, [](Job& j) { status(j, "paused"); }, Outcome::kLeft,
       nullptr},
      {"orphaned replay: cancelled and deleted", cancel_delivery_rule, [](Job& j) { j.wait_reason = "w"; },
       Outcome::kChanged, [](Job& j) { status(j, "cancelled"); j.deleted = true; }},
      {"orphaned replay: already cancelled declines", cancel_delivery_rule,
       [](Job& j) { status(j, "cancelled"); }, Outcome::kLeft, nullptr},
      {"to summary: text emptied, original kept", request_resummary_rule,
       [](Job& j) { j.original_text = "orig"; j.summary_mode = "fallback"; }, Outcome::kChanged,
       [](Job& j) {
         // The job leaves the queue, so it waits for a new summary instead of being spoken with
         // its old text.
         status(j, "pending_summary");
         // Just the spoken text is emptied. original_text is not mentioned here, so the check
         // fails if the rule loses it.
         j.text.clear();
         j.summary_mode.reset();
         // Tells the user that the summary language changed or no summary was made yet, that it
         // must be summarized again, and that the original is kept.
         j.wait_reason = "摘要语言已改变或尚未整理，请按当前语言重新整理；原文已保留";
       }},
      {"to summary: handled declines", request_resummary_rule, [](Job& j) { j.handled = true; }, Outcome::kLeft,
       nullptr},
      {"expire: due now, wait reason and error kept", expire_rule,
       [](Job& j) { j.expires_at = kNow; j.wait_reason = "w"; j.error = "e"; }, Outcome::kChanged,
       [](Job& j) { status(j, "expired"); }},
      {"expire: one millisecond early declines", expire_rule, [](Job& j) { j.expires_at = kNow + 1; },
       Outcome::kLeft, nullptr},
      {"expire: without expiry declines", expire_rule, [](Job&) {}, Outcome::kLeft, nullptr},
      {"expire: cancelled declines", expire_rule, [](Job& j) { status(j, "cancelled"); j.expires_at = 1; },
       Outcome::kLeft, nullptr},
  };
  return table;
}

// Adds nothing to the shared fixture; it gives these tests their own suite name.
class TransitionsTest : public job_testing::RuleCaseTest {};

TEST_F(TransitionsTest, EachRuleChangesDeclinesOrRejects) { expect_rule_cases(cases(), kNow); }

TEST_F(TransitionsTest, MissingJobAnswersNotFound) {
  auto result = update_job_body(db(), "none", pause_delivery_rule(), kNow);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message(), "任务不存在");
  // The error path must also end its transaction, or the connection would still be inside it at
  // the next update.
  EXPECT_FALSE(db().in_transaction());
}

// The delivery pass read the job, then the user ended it before the pass's
// change ran: the user's change stays.
TEST_F(TransitionsTest, PassRulesLeaveAUsersLaterChangeAlone) {
  // rule makes the change the pass wants, and user is the edit that gets in first.
  struct Later {
    const char* name;
    std::function<ChangeRule()> rule;
    std::function<void(Job&)> user;
  };
  // Each of the three pass rules is tried against two ways of ending a job: the handled flag, and
  // a final status such as cancelled, skipped or completed.
  const std::vector<Later> table = {
      {"expire after cancel", expire_rule, [](Job& j) { j.status = "cancelled"; }},
      {"expire after handled", expire_rule, [](Job& j) { j.handled = true; }},
      {"summary after skip", request_resummary_rule, [](Job& j) { j.status = "skipped"; }},
      {"summary after handled", request_resummary_rule, [](Job& j) { j.handled = true; }},
      {"replay cancel after completion", cancel_delivery_rule, [](Job& j) { j.status = "completed"; }},
      {"replay cancel after handled", cancel_delivery_rule, [](Job& j) { j.handled = true; }},
  };
  for (const Later& c : table) {
    SCOPED_TRACE(c.name);
    exec("DELETE FROM jobs");
    // The expiry lies before both update times, so when the expire rule leaves the job alone, it
    // cannot be because the job was not due yet.
    Job job = make_job("j", "failed");
    job.expires_at = kNow - 10;
    store(job);
    // Stands for what the pass saw before the user acted. It is never handed to the update, so the
    // rule has to judge the row as it is at write time.
    const Job read_by_pass = stored("j");
    ASSERT_EQ(read_by_pass.status, "failed");

    // Returning true reports a change to be written, so the user's edit goes through the same
    // update path as the rules.
    ChangeRule user = [&](Job& j, std::int64_t) -> Result<bool> {
      c.user(j);
      return true;
    };
    // Runs at kNow - 5, ahead of the pass at kNow, which gives the order of events being tested.
    ASSERT_TRUE(update_job_body(db(), "j", user, kNow - 5).has_value());
    // Taken after the user's edit, because that is the state that must survive.
    const std::string after_user = data("j");

    // With Declined::left, a rule that does not apply gives a successful result holding false, so
    // the pass can tell "nothing done" from a failure.
    auto result = update_job_body(db(), "j", c.rule(), kNow, Declined::left);
    ASSERT_TRUE(result.has_value());
    EXPECT_FALSE(*result);
    EXPECT_EQ(data("j"), after_user);
  }
}

// Pausing a job that belongs to a briefing also touches the briefing. Here that second step fails,
// and the job's own write must not survive it.
TEST_F(TransitionsTest, FailedBriefingStepUndoesTheJobWrite) {
  Job job = make_job("j", "playing");
  store(job);
  Job briefing = make_job("b", "queued");
  briefing.kind = "briefing";
  store(briefing);
  // Links job j to briefing b, then replaces the briefing's data with a JSON array, which parses
  // but is not a job object. This has to follow store(briefing), since the UPDATE needs an
  // existing row.
  exec("INSERT INTO briefing_members VALUES('b','j','e',0);"
       "UPDATE jobs SET data='[1]' WHERE id='b'");  // the reset cannot read its briefing
  // Captured while j is still playing, so a pause that slipped through would change this text.
  const std::string before = data("j");
  auto result = update_job_body(db(), "j", pause_delivery_rule(), kNow);
  ASSERT_FALSE(result.has_value());
  // An identical row shows that the write was rolled back, not just that an error was reported.
  EXPECT_EQ(data("j"), before);
  EXPECT_FALSE(db().in_transaction());
}

}  // namespace
}  // namespace vurn::storage::db_jobs
