#pragma once
// One summary attempt: a task of its own that holds one of the core's two
// summary permits, runs the content pipeline for the job it claimed through
// a guard that re-checks the job and the summary service before and after
// every AI request, and then stores the summary or records the failure for
// the retry rule. Every outcome is written to the job (while the job is
// still the attempt's) and logged; the core is notified before it ends.
//
//   core->tasks->spawn(run_summary_attempt(std::move(ticket)));

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "app/scheduler/summary_services.h"
#include "domain/model/event_record.h"
#include "domain/model/settings_summary.h"
#include "integrations/content/model_call.h"
#include "runtime/lock_guard.h"
#include "storage/stores/jobs/summary_attempts.h"

namespace vurn::app::scheduler {

inline constexpr std::string_view kSummaryTarget = "vurn_desktop_lib::app::scheduler::summary";
inline constexpr const char* kNoEvidenceText = "没有可核实的原始消息，未生成简报";
inline constexpr const char* kSettingsChangedText = "摘要设置已改变，请手动重试";
inline constexpr const char* kJobChangedText = "消息或来源设置已改变，请检查后重试";
inline constexpr const char* kSenderOnlyStopText = "通知已改为仅播报发件人，正文整理已停止";
inline constexpr const char* kServiceChangedStopText = "摘要服务、备用网关或密钥已改变，旧步骤已停止";

// The timings of the summary work; the service uses the defaults.
struct SummaryTiming {
  std::chrono::steady_clock::duration attempt_limit = std::chrono::seconds(900);
  // How often a running attempt renews its claim while a request runs.
  std::chrono::steady_clock::duration heartbeat = std::chrono::seconds(30);
  // How long a claim lives without renewal.
  std::int64_t lease_ms = domain::model::kSummaryLeaseMs;
  // The pause after each scheduler pass.
  std::chrono::steady_clock::duration pass_pause = std::chrono::seconds(1);
};

struct AttemptTicket {
  SummaryServices services;
  runtime::LockGuard permit;
  storage::db_jobs::SummaryClaim claim;
  std::string source_id;
  std::string kind;
  std::vector<domain::model::EventRecord> events;  // unhandled, in the order of the summary sources
  bool hidden_members = false;
  SummaryTiming timing;
};

boost::asio::awaitable<void> run_summary_attempt(AttemptTicket ticket);

// The model call of an attempt's content run: each request only while the
// job is still pending, its source not sender-only and the summary service
// the one with `fingerprint`.
integrations::content::ContentModelCall guarded_ai_step(SummaryServices services, std::string job_id,
                                                        std::string fingerprint);

// The SHA-256 hex digest naming everything a content run depends on.
std::string content_input_key(const domain::model::SummarySettings& summary, std::string_view output_language,
                              std::string_view fingerprint, const std::vector<domain::model::EventRecord>& evidence);

// The content pipeline's chunk budget for a model of `context_tokens`.
std::size_t chunk_budget(std::uint32_t context_tokens);

}  // namespace vurn::app::scheduler
