/*
 * Checks what happens to a job when its summary fails: it is either put back to pending with a
 * later ready time or marked failed, depending on the failure kind and the attempts made. A table
 * drives SummaryRetry::schedule through both outcomes and compares the fields it sets on the job.
 * The second test reads failure kinds from stored JSON and writes them back.
 */
#include "domain/model/summary_retry.h"

#include "domain/model/job.h"

#include <gtest/gtest.h>

#include <limits>

namespace vurn::domain::model {
namespace {

constexpr std::int64_t kNow = 1000000;

TEST(SummaryRetryTest, ScheduleRetriesOrGivesUp) {
  struct Case {
    const char* kind;
    std::uint32_t attempts;
    std::optional<std::uint64_t> retry_after;
    const char* status;
    const char* wait_reason;
    std::int64_t ready_at;  // as before (5) when the job gives up
  };
  // Attempts 1 and 2 wait 30 and 120 seconds, and the third gives up. retry_after is in seconds
  // and can only lengthen the wait, up to 300: 200 beats 30, 1000 is cut to 300, and 10 loses to
  // 120. Kinds are matched with case, so "Timeout" is not retried.
  const Case cases[] = {
      {"timeout", 1, {}, "pending_summary", "summary_retry_scheduled", kNow + 30000},
      {"connection", 2, {}, "pending_summary", "summary_retry_scheduled", kNow + 120000},
      {"rate_limited", 1, 200, "pending_summary", "summary_retry_scheduled", kNow + 200000},
      {"rate_limited", 1, 1000, "pending_summary", "summary_retry_scheduled", kNow + 300000},
      {"unavailable", 2, 10, "pending_summary", "summary_retry_scheduled", kNow + 120000},
      {"invalid_response", 3, {}, "failed", "summary_retry_exhausted", 5},
      {"authentication", 1, {}, "failed", "summary_needs_attention", 5},
      {"configuration", 0, {}, "failed", "summary_needs_attention", 5},
      {"rejected", 1, {}, "failed", "summary_needs_attention", 5},
      {"mail_read", 1, {}, "failed", "summary_retry_exhausted", 5},
      {"legacy_failure", 0, {}, "failed", "summary_retry_exhausted", 5},
      {"Timeout", 1, {}, "failed", "summary_retry_exhausted", 5},
  };
  for (const Case& c : cases) {
    Job job;
    // A marker value: finding it unchanged proves that giving up leaves ready_at alone.
    job.ready_at = 5;
    job.summary_retry.attempts = c.attempts;
    job.summary_retry.attempt_id = "a";
    job.summary_retry.started_at = 1;
    SummaryRetry::schedule(job, SummaryFailure{c.kind, "boom", c.retry_after}, kNow);
    EXPECT_EQ(job.status, c.status) << c.kind << c.attempts;
    EXPECT_EQ(job.wait_reason, c.wait_reason) << c.kind << c.attempts;
    EXPECT_EQ(job.ready_at, c.ready_at) << c.kind << c.attempts;
    EXPECT_EQ(job.error, "boom");
    EXPECT_EQ(job.updated_at, kNow);
    EXPECT_EQ(job.summary_retry.failure_kind, c.kind);
    EXPECT_EQ(job.summary_retry.attempts, c.attempts);
    // The marks of the running attempt are cleared in both outcomes, while the attempt count is
    // kept.
    EXPECT_FALSE(job.summary_retry.attempt_id || job.summary_retry.started_at);
  }
  Job late;
  // Adding the delay to a time this close to the maximum would overflow, so the result has to stop
  // at the maximum.
  SummaryRetry::schedule(late, provider_timeout_failure(), std::numeric_limits<std::int64_t>::max() - 1);
  EXPECT_EQ(late.ready_at, std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(late.error, "Provider request timed out");
}

// A stored kind is written back as read, a kind outside the table too.
TEST(SummaryRetryTest, FailureKindKeptAsRead) {
  for (std::string_view kind : {"invalid_response", "mail_read", "later_kind"}) {
    const std::string stored = R"({"attempts":2,"failure_kind":")" + std::string(kind) + R"("})";
    auto retry = json::from_text<SummaryRetry>(stored);
    ASSERT_TRUE(retry) << kind << ": " << retry.error().message();
    EXPECT_EQ(retry->failure_kind, kind);
    EXPECT_EQ(retry->failure_kind->known(), kind != "later_kind") << kind;
    EXPECT_NE(json::to_text(*retry).find(R"("failure_kind":")" + std::string(kind) + "\""), std::string::npos)
        << kind;
  }
  // Unknown texts are kept, but a value that is no string is refused. Column 17 is the 7 itself.
  auto refused = json::from_text<SummaryRetry>(R"({"failure_kind":7})");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "invalid type: integer `7`, expected a string at line 1 column 17");
}

}  // namespace
}  // namespace vurn::domain::model
