/*
 * Follows one summary attempt from claim to end. claim_summary_attempt_body hands out a
 * SummaryClaim whose attempt id is also stored in the job, and the same call ends attempts whose
 * lease of 90 000 ms has run out. mark_summary_retry_body records a failure only while the stored
 * job still matches that claim. Times are passed in, so both sides of each limit can be tested to
 * the millisecond.
 */
#include "storage/stores/jobs/summary_attempts.h"

#include "domain/json/record.h"
#include "domain/model/source.h"
#include "storage/stores/jobs/job_fixture.h"

#include <functional>
#include <vector>

namespace vurn::storage::db_jobs {
namespace {

using domain::model::Job;
using domain::model::SummaryFailure;

constexpr std::int64_t kNow = 1781524800000;

// Due exactly at kNow, so claim(kNow) also tests that the ready time itself counts as due. The
// event ids must equal the defaults of claim() below.
Job pending(std::string id = "j") {
  Job job = job_testing::make_job(std::move(id), "pending_summary");
  job.kind = "event";
  job.text.clear();
  job.event_ids = {"e1", "e2"};
  job.ready_at = kNow;
  return job;
}

bool is_uuid_v4(const std::string& text) {
  // The length is tested first; text[14] would be out of range for a shorter string.
  if (text.size() != 36 || text[14] != '4') return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash != (text[i] == '-')) return false;
    // Without the cast, a negative char passed to isxdigit or isupper is undefined behaviour.
    if (!dash && !std::isxdigit(static_cast<unsigned char>(text[i]))) return false;
    if (!dash && std::isupper(static_cast<unsigned char>(text[i]))) return false;
  }
  return true;
}

class SummaryAttemptsTest : public job_testing::JobStoreTest {
 protected:
  // An error fails the test here, while "nothing to claim" comes back as nullopt for the caller to
  // judge. The message is streamed only when the expectation fails, so error() is not called on a
  // success.
  std::optional<SummaryClaim> claim(std::int64_t now, std::vector<std::string> ids = {"e1", "e2"}) {
    auto claimed = claim_summary_attempt_body(db(), "j", ids, now);
    EXPECT_TRUE(claimed.has_value()) << claimed.error().message();
    return claimed ? *claimed : std::nullopt;
  }
};

TEST_F(SummaryAttemptsTest, ADueJobIsClaimedAndItsLostAttemptTimesOut) {
  Job job = pending();
  // Leftovers of an earlier failure, there to show that a claim clears them.
  job.error = "old";
  job.summary_retry.failure_kind = "connection";
  store(job);

  const auto first = claim(kNow);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->job_id, "j");
  EXPECT_EQ(first->event_ids, (std::vector<std::string>{"e1", "e2"}));
  EXPECT_EQ(first->attempt, 1u);
  EXPECT_TRUE(is_uuid_v4(first->attempt_id)) << first->attempt_id;
  Job claimed = stored("j");
  EXPECT_EQ(claimed.summary_retry.attempts, 1u);
  EXPECT_EQ(claimed.summary_retry.attempt_id, first->attempt_id);
  EXPECT_EQ(claimed.summary_retry.started_at, kNow);
  EXPECT_EQ(claimed.updated_at, kNow);
  EXPECT_EQ(claimed.wait_reason, "summary_in_progress");
  EXPECT_EQ(claimed.status, "pending_summary");
  EXPECT_FALSE(claimed.error);
  EXPECT_FALSE(claimed.summary_retry.failure_kind);
  EXPECT_EQ(claimed.ready_at, kNow);

  const std::string running = data("j");
  // One millisecond inside the lease: no second claim and no write.
  EXPECT_FALSE(claim(kNow + 89999));
  EXPECT_EQ(data("j"), running);

  // At the end of the lease the call settles the lost attempt but hands out no new one; the job
  // first has to wait for its retry time.
  EXPECT_FALSE(claim(kNow + 90000));
  const Job lost = stored("j");
  EXPECT_EQ(lost.status, "pending_summary");
  EXPECT_EQ(lost.wait_reason, "summary_retry_scheduled");
  EXPECT_EQ(lost.summary_retry.failure_kind, "timeout");
  EXPECT_EQ(lost.error, "Provider request timed out");
  EXPECT_FALSE(lost.summary_retry.attempt_id);
  EXPECT_FALSE(lost.summary_retry.started_at);
  // The delay counts from the moment the loss is noticed, not from the start of the attempt: 90
  // 000 + 30 000 puts it at kNow + 120 000.
  EXPECT_EQ(lost.ready_at, kNow + 90000 + 30000);
  EXPECT_EQ(lost.updated_at, kNow + 90000);

  EXPECT_FALSE(claim(lost.ready_at - 1));
  const auto second = claim(lost.ready_at);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->attempt, 2u);
  EXPECT_NE(second->attempt_id, first->attempt_id);
}

// Judged by age alone, a start time ahead of now would look fresh until the clock caught up with
// it, blocking the job all that while. So a start more than one lease ahead is settled as a
// timeout as well.
TEST_F(SummaryAttemptsTest, AStartTimeFarInTheFutureCountsAsLost) {
  Job job = pending();
  job.summary_retry.attempts = 2;
  job.summary_retry.attempt_id = "a";
  job.summary_retry.started_at = kNow + 90000;  // one lease ahead: still running
  store(job);
  const std::string running = data("j");
  EXPECT_FALSE(claim(kNow));
  EXPECT_EQ(data("j"), running);

  job.summary_retry.started_at = kNow + 3600000;  // the clock was set back an hour
  store(job);
  EXPECT_FALSE(claim(kNow));
  const Job lost = stored("j");
  EXPECT_EQ(lost.summary_retry.failure_kind, "timeout");
  // The wait grows with the attempts used: 30 000 ms after the first, 120 000 ms after the second.
  EXPECT_EQ(lost.ready_at, kNow + 120000);  // after the second attempt
  EXPECT_FALSE(lost.summary_retry.attempt_id);
}

TEST_F(SummaryAttemptsTest, AttemptsUsedUpOrMissingStartEndTheAttempt) {
  Job used_up = pending();
  // No attempt is in flight here; the claim call itself finds all three used and moves the job to
  // failed.
  used_up.summary_retry.attempts = 3;
  store(used_up);
  EXPECT_FALSE(claim(kNow));
  EXPECT_EQ(stored("j").status, "failed");
  EXPECT_EQ(stored("j").wait_reason, "summary_retry_exhausted");

  Job no_start = pending();
  // An attempt id without a start time has no lease to measure, so it is taken as lost at once.
  no_start.summary_retry.attempts = 1;
  no_start.summary_retry.attempt_id = "a";
  store(no_start);
  EXPECT_FALSE(claim(kNow));
  EXPECT_EQ(stored("j").wait_reason, "summary_retry_scheduled");
  EXPECT_EQ(stored("j").summary_retry.failure_kind, "timeout");
}

TEST_F(SummaryAttemptsTest, JobsThatMayNotBeClaimedStayAsTheyAre) {
  const auto sender_only = [this](Job& j) {
    domain::model::Source source;
    source.id = "notify";
    source.name = "通知";
    source.kind = "notification";
    source.enabled = true;
    source.sensitivity = "normal";
    source.config = domain::json::from_text<domain::json::Value>(R"({"sender_only":true})").value();
    // Two cases insert the same source id, so the row of the first must be gone before the second.
    exec("DELETE FROM sources");
    ASSERT_TRUE(db().execute("INSERT INTO sources(id,data) VALUES(?1,?2)", source.id,
                             domain::json::to_text(source)).has_value());
    j.source_id = "notify";
  };
  struct Case {
    const char* name;
    std::function<void(Job&)> change;
    std::vector<std::string> given = {"e1", "e2"};
  };
  // The last case fixes the order of the checks: were the attempts looked at before the source,
  // the job would be set to failed, as a used-up job is above, instead of staying as it is.
  const std::vector<Case> table = {
      {"due one millisecond later", [](Job& j) { j.ready_at = kNow + 1; }},
      {"event ids in another order", [](Job&) {}, {"e2", "e1"}},
      {"one event id more", [](Job&) {}, {"e1", "e2", "e3"}},
      {"one event id less", [](Job&) {}, {"e1"}},
      {"handled", [](Job& j) { j.handled = true; }},
      {"queued", [](Job& j) { j.status = "queued"; }},
      {"mail reload under way", [](Job& j) { j.summary_retry.mail_reload_id = "r"; }},
      {"sender-only notification source", sender_only},
      {"sender-only and out of attempts", [&](Job& j) { sender_only(j); j.summary_retry.attempts = 3; }},
  };
  for (const Case& c : table) {
    SCOPED_TRACE(c.name);
    exec("DELETE FROM jobs");
    Job job = pending();
    c.change(job);
    store(job);
    const std::string before = data("j");
    EXPECT_FALSE(claim(kNow, c.given));
    EXPECT_EQ(data("j"), before);
  }
  // An unknown job is an error, unlike a job that merely may not be claimed.
  auto missing = claim_summary_attempt_body(db(), "none", {}, kNow);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message(), "任务不存在");
}

TEST_F(SummaryAttemptsTest, AFailureIsRecordedOnlyForTheCurrentAttempt) {
  store(pending());
  const auto attempt = claim(kNow);
  ASSERT_TRUE(attempt);
  const SummaryFailure invalid{"invalid_response", "bad answer", std::nullopt};

  struct Case {
    const char* name;
    std::function<void(SummaryClaim&, Job&)> change;
  };
  // Each case breaks one part of the match between claim and stored job, on one side or the other.
  // The late report is answered with false, not with an error, and must not write.
  const std::vector<Case> table = {
      {"another attempt id", [](SummaryClaim& c, Job&) { c.attempt_id = "other"; }},
      {"other event ids", [](SummaryClaim& c, Job&) { c.event_ids = {"e1"}; }},
      {"handled", [](SummaryClaim&, Job& j) { j.handled = true; }},
      {"no longer pending", [](SummaryClaim&, Job& j) { j.status = "queued"; }},
  };
  const Job claimed = stored("j");
  for (const Case& c : table) {
    SCOPED_TRACE(c.name);
    SummaryClaim given = *attempt;
    Job job = claimed;
    c.change(given, job);
    store(job);
    const std::string before = data("j");
    auto recorded = mark_summary_retry_body(db(), given, invalid, kNow + 10);
    ASSERT_TRUE(recorded.has_value()) << recorded.error().message();
    EXPECT_FALSE(*recorded);
    EXPECT_EQ(data("j"), before);
  }

  // Puts the untouched claimed job back, so that the original claim matches again.
  store(claimed);
  // An authentication failure ends the job on its first attempt, with no retry scheduled, although
  // two attempts are left.
  auto recorded = mark_summary_retry_body(db(), *attempt, {"authentication", "401", std::nullopt}, kNow + 10);
  ASSERT_TRUE(recorded.has_value()) << recorded.error().message();
  EXPECT_TRUE(*recorded);
  const Job failed = stored("j");
  EXPECT_EQ(failed.status, "failed");
  EXPECT_EQ(failed.wait_reason, "summary_needs_attention");
  EXPECT_EQ(failed.error, "401");
  EXPECT_EQ(failed.updated_at, kNow + 10);
  // The same report again finds no attempt in flight.
  EXPECT_FALSE(mark_summary_retry_body(db(), *attempt, invalid, kNow + 20).value());
}

}  // namespace
}  // namespace vurn::storage::db_jobs
