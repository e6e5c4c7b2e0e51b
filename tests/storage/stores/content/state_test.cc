/*
 * Drives the stage and translation-claim functions of the content store against a test database.
 * SetUp stores one job, "j", and most tests work on it through three thin helpers that enter a
 * stage, claim a translation pass and finish it, then read the job back to see what was written. A
 * claim yields a token, and that token has to be handed back to set the scope or finish the pass,
 * so the order is claim, scope, finish. Times are passed in as offsets from kNow, which lets lease
 * and retry limits be tested to the millisecond without waiting.
 */
#include "storage/stores/content/state.h"

#include "storage/stores/content/content_fixture.h"
#include "storage/stores/content/steps.h"
#include "support/db_tables_fixture.h"

#include <functional>
#include <string>

namespace vurn::storage::db_content {
namespace {

using content_testing::kNow;
using content_testing::summary_job;
using db_fixture::got;
using domain::json::Value;
using domain::model::Job;

class ContentStateTest : public content_testing::ContentStoreTest {
 protected:
  // The job starts with a translated body but no translation key. The first claim under
  // "translation-1" therefore counts as a new translation, which is what lets a test see the old
  // body being blanked.
  void SetUp() override {
    ContentStoreTest::SetUp();
    Job job = summary_job("j");
    job.mail_presentations = {{"e1", "subject", "Alice", "translated body"}};
    job.content.translation_key.clear();
    store(job);
  }
  // The defaults name the attempt the stored job is on. A test that passes another attempt has to
  // store it in the job first, or the entry is refused as stale.
  Result<void> enter(const std::string& stage, const std::string& input = "input-1",
                     const std::string& attempt = "attempt-1", std::int64_t now = kNow) {
    return reset_content(db(), "j", attempt, input, stage, now);
  }
  // A nullopt here means that no claim was handed out; the returned text is the token that later
  // calls must present.
  std::optional<std::string> claim(std::int64_t now, const std::string& key = "translation-1") {
    return got(claim_translation(db(), "j", "input-1", key, now));
  }
  // The report carries a body that differs from the one in SetUp, so a test can tell whether the
  // presentations were written. A token that no longer holds the claim gives false, not an error.
  Result<bool> finish(const std::string& token, std::optional<std::string> error, std::uint64_t done,
                      std::uint64_t total, bool retry = true, std::int64_t now = kNow) {
    TranslationReport report{{{"e1", "subject", "Alice", "译文"}}, std::move(error), retry, done, total};
    return finish_content(db(), "j", "input-1", token, report, now);
  }
};

TEST_F(ContentStateTest, EnteringAStageKeepsItsStartForTheSameAttempt) {
  ASSERT_TRUE(enter("extracting", "input-1", "attempt-1", kNow).has_value());
  // Entering the same stage again on the same attempt moves only summary_retry.started_at, here to
  // kNow + 5; the stage keeps its start at kNow. A different stage, as in the next entry, starts
  // its own clock.
  ASSERT_TRUE(enter("extracting", "input-1", "attempt-1", kNow + 5).has_value());
  EXPECT_EQ(stored("j").content.stage_started_at, kNow);
  EXPECT_EQ(stored("j").summary_retry.started_at, kNow + 5);
  ASSERT_TRUE(enter("merging", "input-1", "attempt-1", kNow + 9).has_value());
  EXPECT_EQ(stored("j").content.stage, "merging");
  EXPECT_EQ(stored("j").content.stage_started_at, kNow + 9);

  // The job stays in "merging" while its attempt changes, so only the new attempt id can explain
  // the new start. The stage clock is tied to stage and attempt together.
  Job other = stored("j");
  other.summary_retry.attempt_id = "attempt-2";
  store(other);
  ASSERT_TRUE(enter("merging", "input-1", "attempt-2", kNow + 20).has_value());
  EXPECT_EQ(stored("j").content.stage_started_at, kNow + 20);
  EXPECT_EQ(stored("j").content.stage_attempt_id, "attempt-2");
}

TEST_F(ContentStateTest, ANewInputDropsEveryStepAndTheWholeContentState) {
  // Replaces the SetUp job, whose translation key is empty. The second step below is saved without
  // an attempt id, and that is accepted only if its input key is one the job holds.
  store(summary_job("j"));
  ASSERT_EQ(save_content_step(db(), "j", "input-1", "extracting:e:0:1", std::string("attempt-1"), Value(1), kNow),
            Result<bool>(true));
  ASSERT_EQ(save_content_step(db(), "j", "translation-1", "translation:e:0:1", std::nullopt, Value(1), kNow),
            Result<bool>(true));
  Job job = stored("j");
  job.content.reading.state = "ready";
  job.content.translation_state = "completed";
  store(job);
  // The attempt still matches, so the entry succeeds, and the changed input key triggers the
  // reset.
  ASSERT_TRUE(enter("extracting", "input-2").has_value());
  // Counts the whole table on purpose: the step saved under the translation key has to go as well
  // as the one under the old input key.
  EXPECT_EQ(count("SELECT COUNT(*) FROM content_steps"), 0);
  const Job after = stored("j");
  EXPECT_EQ(after.content.input_key, "input-2");
  EXPECT_EQ(after.content.translation_key, "");
  EXPECT_EQ(after.content.translation_state, "");
  EXPECT_EQ(after.content.reading, domain::model::Reading{});
  EXPECT_EQ(after.content.stage, "extracting");
}

TEST_F(ContentStateTest, StaleStageEntriesFailAndChangeNothing) {
  add_sender_only_source("notify");
  struct Case {
    const char* name;
    std::function<void(Job&)> change;
  };
  // Every row breaks one condition of a job that could otherwise enter the stage, so a refusal can
  // be traced to that one field.
  for (const Case& c : {Case{"sender-only source", [](Job& j) { j.source_id = "notify"; }},
                        Case{"handled", [](Job& j) { j.handled = true; }},
                        Case{"deleted", [](Job& j) { j.deleted = true; }},
                        Case{"queued", [](Job& j) { j.status = "queued"; }},
                        Case{"another attempt", [](Job& j) { j.summary_retry.attempt_id = "attempt-9"; }}}) {
    SCOPED_TRACE(c.name);
    Job job = summary_job("j");
    c.change(job);
    store(job);
    const std::string before = data("j");
    // "input-2" would reset the content state if it were let through. Comparing the stored data
    // before and after shows that a refused entry leaves no part of that reset behind.
    auto refused = enter("extracting", "input-2");
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().message(), kStaleContentWorkText);
    EXPECT_EQ(data("j"), before);
  }
}

TEST_F(ContentStateTest, AClaimLivesForTheLeaseAndAFourthClaimFails) {
  auto first = claim(kNow);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->size(), 36u);
  EXPECT_EQ(stored("j").mail_presentations.front().body, "");  // a new translation starts afresh
  // The lease end is exact: one millisecond before kNow + kClaimLeaseMs the claim is still held,
  // and at that moment it can be taken over with a new token.
  EXPECT_EQ(claim(kNow + kClaimLeaseMs - 1), std::nullopt);
  auto second = claim(kNow + kClaimLeaseMs);
  ASSERT_TRUE(second);
  EXPECT_NE(*second, *first);
  ASSERT_TRUE(claim(kNow + 2 * kClaimLeaseMs));
  EXPECT_EQ(stored("j").content.translation_attempts, 3u);

  // Three claims have used up the attempts. The fourth is more than a refusal: it also writes
  // "failed" to the job and removes the expired claim.
  EXPECT_EQ(claim(kNow + 3 * kClaimLeaseMs), std::nullopt);
  const Job failed = stored("j");
  EXPECT_EQ(failed.content.translation_state, "failed");
  EXPECT_EQ(failed.content.translation_claim, std::nullopt);
  EXPECT_EQ(claim(kNow + 4 * kClaimLeaseMs), std::nullopt);  // failed stays failed for this key
}

TEST_F(ContentStateTest, ANewKeyWaitsForTheLivePassOfTheOldOne) {
  auto old_token = claim(kNow);
  ASSERT_TRUE(old_token);
  // A live claim blocks other keys too, and the refused call must not switch the stored key, since
  // the running pass still works under the old one.
  EXPECT_EQ(claim(kNow + 10, "translation-2"), std::nullopt);
  EXPECT_EQ(stored("j").content.translation_key, "translation-1");
  auto fresh = claim(kNow + kClaimLeaseMs, "translation-2");
  ASSERT_TRUE(fresh);
  const Job job = stored("j");
  EXPECT_EQ(job.content.translation_key, "translation-2");
  // The count restarts with the new key, so the expired pass of "translation-1" does not use up an
  // attempt of "translation-2".
  EXPECT_EQ(job.content.translation_attempts, 1u);
  EXPECT_EQ(job.content.translation_state, "running");
  // The old holder is stale now.
  EXPECT_EQ(finish(*old_token, std::nullopt, 1, 1), Result<bool>(false));
  // Setting the scope checks the token as well, so a stale holder cannot change how the new pass
  // will be judged when it finishes.
  EXPECT_EQ(got(set_translation_scope(db(), "j", "input-1", *old_token, true)), false);
}

TEST_F(ContentStateTest, FinishingAPass) {
  struct Case {
    const char* name;
    bool scope_complete;
    std::optional<std::string> error;
    std::uint64_t done, total;
    const char* state;
    bool claim_kept;
  };
  // With no error and 4 of 4 done, the scope flag picks between "completed" and "partial". With 2
  // of 4 done the pass is still "running" and keeps its claim; an error that may be retried gives
  // "retry" and releases it.
  for (const Case& c : {Case{"whole body", true, std::nullopt, 4, 4, "completed", false},
                        Case{"part of the body", false, std::nullopt, 4, 4, "partial", false},
                        Case{"progress", true, std::nullopt, 2, 4, "running", true},
                        Case{"retryable failure", true, std::string("timeout"), 1, 4, "retry", false}}) {
    SCOPED_TRACE(c.name);
    // Storing a fresh job clears the claim and attempt count left by the case before; otherwise
    // the claim at kNow could be refused.
    store(summary_job("j"));
    auto token = claim(kNow);
    ASSERT_TRUE(token);
    // Has to come before finish, which reads the scope to decide whether the whole body was
    // covered.
    ASSERT_EQ(got(set_translation_scope(db(), "j", "input-1", *token, c.scope_complete)), true);
    ASSERT_EQ(finish(*token, c.error, c.done, c.total, true, kNow + 7), Result<bool>(true));
    const Job job = stored("j");
    EXPECT_EQ(job.content.translation_state, c.state);
    EXPECT_EQ(job.content.translation_claim.has_value(), c.claim_kept);
    EXPECT_EQ(job.content.translation_done, c.done);
    EXPECT_EQ(job.content.translation_started_at, kNow + 7);
    EXPECT_EQ(job.mail_presentations.front().body, "译文");
    if (c.error) {
      EXPECT_EQ(job.content.translation_error, c.error);
      // The delay runs from the report at kNow + 7, not from the claim at kNow. The two claims
      // below check both sides of that limit.
      EXPECT_EQ(job.content.translation_ready_at, kNow + 7 + kTranslationRetryDelayMs);
      EXPECT_EQ(claim(kNow + 7 + kTranslationRetryDelayMs - 1), std::nullopt);
      EXPECT_TRUE(claim(kNow + 7 + kTranslationRetryDelayMs));
    }
  }
}

TEST_F(ContentStateTest, AFailureOnTheThirdPassIsFinal) {
  std::optional<std::string> token;
  for (int pass = 0; pass < 3; ++pass) {
    // Claims at 0, 1 and 2 leases after kNow, each just as the one before expires, so token ends
    // up as that of the third pass.
    token = claim(kNow + pass * kClaimLeaseMs);
    ASSERT_TRUE(token);
  }
  // The report asks for a retry, but the limit of three attempts wins.
  ASSERT_EQ(finish(*token, std::string("boom"), 0, 1, true), Result<bool>(true));
  EXPECT_EQ(stored("j").content.translation_state, "failed");
}

TEST_F(ContentStateTest, FinishIsRefusedForEndedOrDeletedJobs) {
  for (const char* status : {"cancelled", "skipped", "expired", "deleted"}) {
    SCOPED_TRACE(status);
    store(summary_job("j"));
    auto token = claim(kNow);
    ASSERT_TRUE(token);
    Job job = stored("j");
    // "deleted" is a flag on the job, not a status, so it is set separately. The claim stays in
    // the job, so the token still matches and only the ended job can cause the refusal.
    if (std::string(status) == "deleted") job.deleted = true; else job.status = status;
    store(job);
    const std::string before = data("j");
    EXPECT_EQ(finish(*token, std::nullopt, 1, 1), Result<bool>(false));
    EXPECT_EQ(data("j"), before);
  }
}

TEST_F(ContentStateTest, RestartIsRefusedWhileAPassHoldsTheClaim) {
  auto token = claim(kNow);
  ASSERT_TRUE(token);
  auto refused = restart_translation(db(), "j", kNow + 1);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(), kTranslationRunningText);
  ASSERT_EQ(finish(*token, std::nullopt, 1, 1), Result<bool>(true));
  // A restart gives back all attempts and makes the job ready at the time passed in, while the
  // translation key stays.
  ASSERT_TRUE(restart_translation(db(), "j", kNow + 2).has_value());
  const Job job = stored("j");
  EXPECT_EQ(job.content.translation_state, "pending");  // also after "partial"
  EXPECT_EQ(job.content.translation_attempts, 0u);
  EXPECT_EQ(job.content.translation_ready_at, kNow + 2);
  EXPECT_EQ(job.content.translation_key, "translation-1");
}

TEST_F(ContentStateTest, RequeueSendsBackOnlyUnfinishedTranslations) {
  // The first four states are sent back to "pending"; the last four, including the empty one, have
  // to stay as they are.
  const char* states[] = {"pending", "running", "retry", "failed", "completed", "partial", "not_needed", ""};
  for (const char* state : states) {
    Job job = summary_job(std::string("t-") + state);
    job.content.translation_state = state;
    // Non-default values in every job make both outcomes visible: a reset where one is due and
    // untouched fields where it is not.
    job.content.translation_attempts = 2;
    job.content.translation_claim = "claim";
    job.content.translation_error = "old error";
    store(job);
  }
  ASSERT_TRUE(requeue_translations(db()).has_value());
  for (const char* state : states) {
    SCOPED_TRACE(state);
    const Job job = stored(std::string("t-") + state);
    // The string_view matters: comparing two const char pointers with == would compare addresses,
    // not text.
    const bool requeued = std::string_view(state) == "pending" || std::string_view(state) == "running" ||
                          std::string_view(state) == "retry" || std::string_view(state) == "failed";
    EXPECT_EQ(job.content.translation_state, requeued ? "pending" : state);
    EXPECT_EQ(job.content.translation_attempts, requeued ? 0u : 2u);
    EXPECT_EQ(job.content.translation_claim.has_value(), !requeued);
    // Even a requeued job keeps its last error text.
    EXPECT_EQ(job.content.translation_error, "old error");
  }
}

}  // namespace
}  // namespace vurn::storage::db_content
