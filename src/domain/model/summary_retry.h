#pragma once
// SummaryRetry: the state of a job's AI summary attempts and of a re-read of
// its original mail.

#include <cstdint>
#include <optional>
#include <string>

#include "domain/json/record.h"
#include "domain/model/summary_failure_kind.h"

namespace vurn::domain::model {

struct Job;

// A failed summary attempt as the retry rule sees it: the provider error's
// kind, its message and the wait the provider asked for.
struct SummaryFailure {
  SummaryFailureKindText kind;
  std::string message;
  std::optional<std::uint64_t> retry_after_seconds;
};

struct SummaryRetry {
  std::uint32_t attempts = 0;
  std::optional<std::string> attempt_id;
  std::optional<std::int64_t> started_at;
  std::optional<SummaryFailureKindText> failure_kind;
  std::optional<std::string> mail_reload_id;
  std::optional<std::int64_t> mail_reload_started_at;
  std::optional<std::string> mail_reload_error;

  friend bool operator==(const SummaryRetry&, const SummaryRetry&) = default;

  // Records a failed attempt on the job in memory (the caller saves it): the
  // attempt is cleared, and the job either waits for its next attempt (30 s,
  // 120 s after the second, or the provider's wait up to 300 s) or fails.
  static void schedule(Job& job, const SummaryFailure& failure, std::int64_t now_ms);
};

// The failure recorded for an attempt that outlived its time.
SummaryFailure provider_timeout_failure();

// How long a summary attempt or a mail re-read counts as running.
inline constexpr std::int64_t kSummaryLeaseMs = 90000;
// Whether work started at `started_at` still runs at `now_ms`: less than one
// lease ago. A start more than one lease in the future (the clock was set
// back) counts as lost, like an old one.
bool within_summary_lease(std::int64_t started_at, std::int64_t now_ms, std::int64_t lease_ms = kSummaryLeaseMs);

}  // namespace vurn::domain::model

template <>
struct vurn::domain::json::Record<vurn::domain::model::SummaryRetry> : RecordDefaults {
  using T = vurn::domain::model::SummaryRetry;
  static constexpr std::string_view name = "SummaryRetry";
  static constexpr bool all_defaulted = true;
  static constexpr auto fields = std::tuple{
      field("attempts", &T::attempts),
      field("attempt_id", &T::attempt_id),
      field("started_at", &T::started_at),
      field("failure_kind", &T::failure_kind),
      field("mail_reload_id", &T::mail_reload_id),
      field("mail_reload_started_at", &T::mail_reload_started_at),
      field("mail_reload_error", &T::mail_reload_error),
  };
};
