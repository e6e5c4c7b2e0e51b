/*
 * Decides what happens to a job after a failed summary attempt, and whether started work still
 * holds its lease. The failure's kind and the attempt count together lead either to a scheduled
 * retry or to a failed job. The current time comes from the caller.
 */
#include "domain/model/summary_retry.h"

#include <algorithm>
#include <limits>

#include "domain/model/job.h"

namespace vurn::domain::model {
namespace {

constexpr std::int64_t kFirstDelayMs = 30000;
constexpr std::int64_t kSecondDelayMs = 120000;
constexpr std::uint64_t kMaxRetryAfterSeconds = 300;
constexpr std::uint32_t kLastRetriedAttempt = 2;

// A kind outside the table is neither retried nor the user's to mend.
bool retryable_kind(const SummaryFailureKindText& kind) {
  const auto value = kind.value();
  return value && traits_of(*value).retryable;
}

bool needs_attention(const SummaryFailureKindText& kind) {
  const auto value = kind.value();
  return value && traits_of(*value).needs_attention;
}

}  // namespace

void SummaryRetry::schedule(Job& job, const SummaryFailure& failure, std::int64_t now_ms) {
  SummaryRetry& retry = job.summary_retry;
  retry.started_at.reset();
  retry.attempt_id.reset();
  retry.failure_kind = failure.kind;
  job.error = failure.message;
  job.updated_at = now_ms;
  // The count is read, not raised, here, so it must already include the failed attempt: 1 gives 30
  // s, 2 gives 120 s, 3 ends the retries.
  if (retryable_kind(failure.kind) && retry.attempts <= kLastRetriedAttempt) {
    std::int64_t delay = retry.attempts == kLastRetriedAttempt ? kSecondDelayMs : kFirstDelayMs;
    if (failure.retry_after_seconds) {
      // The provider's wait can only lengthen the delay: after attempt 1, 10 s stays 30 s and 600
      // s becomes 300 s. Capping first keeps the cast and the product in range.
      delay = std::max<std::int64_t>(
          delay, static_cast<std::int64_t>(std::min(*failure.retry_after_seconds, kMaxRetryAfterSeconds)) * 1000);
    }
    job.status = JobStatus::pending_summary;
    job.wait_reason = "summary_retry_scheduled";
    // On overflow the latest possible time is used instead of a wrapped one in the past.
    if (__builtin_add_overflow(now_ms, delay, &job.ready_at)) job.ready_at = std::numeric_limits<std::int64_t>::max();
    return;
  }
  job.status = JobStatus::failed;
  job.wait_reason = needs_attention(failure.kind) ? "summary_needs_attention" : "summary_retry_exhausted";
}

bool within_summary_lease(std::int64_t started_at, std::int64_t now_ms, std::int64_t lease_ms) {
  std::int64_t elapsed = 0;
  if (__builtin_sub_overflow(now_ms, started_at, &elapsed)) {
    elapsed = now_ms < started_at ? std::numeric_limits<std::int64_t>::min() : std::numeric_limits<std::int64_t>::max();
  }
  // With a lease of 90000, an elapsed time of 89999 or -90000 still runs; 90000 or -90001 does
  // not.
  return elapsed < lease_ms && elapsed >= -lease_ms;
}

SummaryFailure provider_timeout_failure() {
  return SummaryFailure{SummaryFailureKind::timeout, "Provider request timed out", {}};
}

}  // namespace vurn::domain::model
