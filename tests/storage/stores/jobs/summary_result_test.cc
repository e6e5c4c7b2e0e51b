/*
 * Checks what happens when a summary attempt hands in its result, from the claim it holds to the
 * stored job and the dispatched event. SetUp writes a source that takes summaries, a test stores a
 * job from running(), and finish() then submits a claim that fits that job. The answer is true
 * when the job was written, which includes expiring it, false when the result was dropped, and an
 * error when a briefing is incomplete. Because true covers two outcomes, the tests also read the
 * stored status.
 */
#include "storage/stores/jobs/summary_result.h"

#include "domain/json/record.h"
#include "domain/operation/fingerprint.h"
#include "storage/stores/jobs/job_fixture.h"
#include "support/automation_rule.h"

#include <functional>
#include <vector>

namespace vurn::storage::db_jobs {
namespace {

using domain::model::Job;

// Serves as the clock for finish() and as the base for start and expiry times, so boundaries can
// be hit exactly.
constexpr std::int64_t kNow = 1781524800000;

// Builds a job in the middle of attempt a1. The old error and failure kind are left in on purpose,
// so a successful finish has something to clear.
Job running(std::string id = "j") {
  Job job = job_testing::make_job(std::move(id), "pending_summary");
  job.kind = "event";
  job.text.clear();
  job.event_ids = {"e1", "e2"};
  job.wait_reason = "summary_in_progress";
  job.error = "old failure";
  job.summary_retry.attempts = 1;
  job.summary_retry.attempt_id = "a1";
  job.summary_retry.started_at = kNow - 10;
  job.summary_retry.failure_kind = "connection";
  return job;
}

// Names the job's events in reverse order, so a test can tell whether the stored order comes from
// the summary or from the job.
ContentSummary result() {
  ContentSummary s;
  s.summary = "构建已完成。";
  s.summary_event_ids = {"e2", "e1"};
  s.output_language = "zh";
  return s;
}

class SummaryResultTest : public job_testing::JobStoreTest {
 protected:
  // The base setup runs first because source() writes through the fixture's database.
  void SetUp() override {
    JobStoreTest::SetUp();
    source(R"("kind":"webhook","enabled":true,"summary_enabled":true,"config":{})");
  }
  // The job's source "src" with these members.
  void source(const std::string& members) {
    // The members are pasted into a JSON object inside a quoted SQL string, so they must be
    // comma-separated pairs without outer braces or single quotes. OR REPLACE lets a test swap the
    // row that SetUp wrote.
    exec(R"(INSERT OR REPLACE INTO sources(id,data) VALUES('src','{"id":"src","name":"S","sensitivity":"normal",)" +
         members + R"(,"created_at":0}'))");
  }
  // The default claim agrees with running() on job id, events and attempt id, so a test needs to
  // change just one side to create a mismatch.
  Result<bool> finish(const ContentSummary& summary = result(), SummaryClaim claim = {"j", {"e1", "e2"}, "a1", 1}) {
    return finish_summary_body(db(), claim, summary, kNow);
  }
  // Dereferences the parse result unchecked, so job "j" must exist and hold readable JSON.
  Job stored() { return *domain::json::from_text<Job>(data("j")); }
};

TEST_F(SummaryResultTest, TheAttemptsSummaryQueuesTheJobAndAnnouncesIt) {
  store(running());
  auto done = finish();
  ASSERT_TRUE(done) << done.error().message();
  EXPECT_TRUE(*done);
  Job job = stored();
  EXPECT_EQ(job.status, "queued");
  EXPECT_EQ(job.text, "构建已完成。");
  EXPECT_EQ(job.summary_mode, "ai");
  // The order is the summary's, e2 before e1, although the job lists e1 first.
  EXPECT_EQ(job.summary_event_ids, (std::vector<std::string>{"e2", "e1"}));
  EXPECT_FALSE(job.wait_reason);
  EXPECT_FALSE(job.error);
  EXPECT_FALSE(job.summary_retry.attempt_id);
  EXPECT_FALSE(job.summary_retry.started_at);
  EXPECT_FALSE(job.summary_retry.failure_kind);
  // The attempt's id, start time and failure kind are cleared, but the count of tries survives.
  EXPECT_EQ(job.summary_retry.attempts, 1u);
  EXPECT_EQ(job.updated_at, kNow);
}

TEST_F(SummaryResultTest, AJobNoLongerTheAttemptsIsLeftAlone) {
  // Each change breaks one condition for accepting the result, while the claim stays the same.
  const std::vector<std::pair<const char*, std::function<void(Job&)>>> cases = {
      {"another attempt", [](Job& j) { j.summary_retry.attempt_id = "a2"; }},
      {"no attempt", [](Job& j) { j.summary_retry.attempt_id.reset(); }},
      {"handled", [](Job& j) { j.handled = true; }},
      {"cancelled", [](Job& j) { j.status = "cancelled"; }},
      {"other events", [](Job& j) { j.event_ids = {"e1"}; }},
  };
  for (const auto& [name, change] : cases) {
    SCOPED_TRACE(name);
    Job job = running();
    change(job);
    store(job);
    // Comparing the raw row text catches any write at all, even one that altered nothing but a
    // timestamp.
    const std::string before = data("j");
    auto done = finish();
    ASSERT_TRUE(done) << done.error().message();
    EXPECT_FALSE(*done);
    EXPECT_EQ(data("j"), before);
  }
  // A job that does not exist is answered like a lost claim, with false and not with an error.
  auto missing = finish_summary_body(db(), {"nobody", {}, "a1", 1}, result(), kNow);
  ASSERT_TRUE(missing);
  EXPECT_FALSE(*missing);
}

TEST_F(SummaryResultTest, AnExpiredJobExpiresAndABriefingMustCoverEveryMessage) {
  Job late = running();
  // The limit is inclusive: an expiry equal to the current time already counts as expired.
  late.expires_at = kNow;
  store(late);
  ASSERT_TRUE(finish().value_or(false));
  Job job = stored();
  EXPECT_EQ(job.status, "expired");
  // The finished summary is not kept on an expired job; the text stays as empty as running() left
  // it.
  EXPECT_EQ(job.text, "");
  EXPECT_FALSE(job.wait_reason);
  EXPECT_FALSE(job.summary_retry.attempt_id);

  Job briefing = running();
  briefing.kind = "briefing";
  store(briefing);
  // Covers e1 but not e2, which is enough to have a briefing refused.
  ContentSummary partial = result();
  partial.summary_event_ids = {"e1"};
  auto refused = finish(partial);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "简报未覆盖全部消息，保留原消息等待重试");
  // The refusal leaves the attempt in place, so the same claim succeeds on the next line with a
  // full summary.
  EXPECT_EQ(stored().status, "pending_summary");
  EXPECT_TRUE(finish().value_or(false));
}

TEST_F(SummaryResultTest, ASourceThatNoLongerTakesSummariesDropsTheResult) {
  struct Case {
    const char* name;
    const char* kind;
    const char* source;  // none: the row is deleted
    bool written;
  };
  // The sender flag blocks summaries when it is the JSON value true; the string "yes" does not
  // count. A speak job is written even without its source, whereas an event job is dropped.
  const std::vector<Case> cases = {
      {"disabled", "event", R"("kind":"webhook","enabled":false,"summary_enabled":true,"config":{})", false},
      {"summaries off", "webhook_batch", R"("kind":"webhook","enabled":true,"summary_enabled":false,"config":{})",
       false},
      {"senders only", "event",
       R"("kind":"notification","enabled":true,"summary_enabled":true,"config":{"sender_only":true})", false},
      {"sender flag not a switch", "event",
       R"("kind":"notification","enabled":true,"summary_enabled":true,"config":{"sender_only":"yes"})", true},
      {"source gone", "event", nullptr, false},
      {"speak job of a source gone", "speak", nullptr, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clearing both tables keeps the previous case's source from surviving into a case that needs
    // it gone.
    exec("DELETE FROM jobs; DELETE FROM sources");
    if (c.source) source(c.source);
    Job job = running();
    job.kind = c.kind;
    store(job);
    const std::string before = data("j");
    auto done = finish();
    ASSERT_TRUE(done) << done.error().message();
    EXPECT_EQ(*done, c.written);
    if (c.written) {
      EXPECT_EQ(stored().status, "queued");
    } else {
      EXPECT_EQ(data("j"), before);
    }
  }
}

TEST_F(SummaryResultTest, ABatchJobTakesItsMembersEarliestExpiry) {
  // Member e1 expired at kNow - 1 and e2 has no expiry, so the earliest is kNow - 1. running()
  // sets no expiry of its own, so the value checked below comes from the members.
  exec("INSERT INTO external_batches VALUES('j','src','merged',0,0,0,NULL,'{}','normal',2);"
       "INSERT INTO external_batch_members VALUES('j','e1','h1',1," + std::to_string(kNow - 1) + "),"
       "('j','e2','h2',1,NULL)");
  Job batch = running();
  batch.kind = "webhook_batch";
  store(batch);
  auto done = finish();
  ASSERT_TRUE(done) << done.error().message();
  Job job = stored();
  EXPECT_EQ(job.status, "expired");
  EXPECT_EQ(job.expires_at, kNow - 1);
}

// Pins the exact input of the digest, a compact JSON array of job id, event list and text.
// Reordering the events or changing the text gives another key.
TEST_F(SummaryResultTest, TheEventKeyIsTheDigestOfJobEventsAndText) {
  const std::string key = summary_event_key("j1", {"e1", "e2"}, "text");
  EXPECT_EQ(key, domain::operation::sha256_hex(R"(["j1",["e1","e2"],"text"])"));
  // SHA-256 yields 32 bytes, written as two hex digits each.
  EXPECT_EQ(key.size(), 64u);
  EXPECT_EQ(summary_event_key("j1", {"e1", "e2"}, "text"), key);
  EXPECT_NE(summary_event_key("j1", {"e2", "e1"}, "text"), key);
  EXPECT_NE(summary_event_key("j1", {"e1", "e2"}, "text2"), key);

  // The rule has to be stored before finish(), which is when the dispatch is created. The
  // dispatched event id is built from the attempt id a1, and the multiset would expose a
  // duplicate.
  exec(test::message_rule_row("r1", "summary.ready"));
  store(running());
  ASSERT_TRUE(finish().value_or(false));
  EXPECT_EQ(texts("SELECT event_id FROM automation_dispatches"), std::multiset<std::string>{"summary.ready:a1"});
}

}  // namespace
}  // namespace vurn::storage::db_jobs
