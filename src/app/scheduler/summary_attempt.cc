/*
 * Carries a claimed job through classification, evidence loading and the content run, and turns
 * whatever comes back into one BodyResult. run_summary_attempt owns the ticket and takes the
 * service fingerprint once at the start; the steps below it borrow both by reference and compare
 * later states of the service with that fingerprint. attempt_scope races the body against the time
 * limit, and guarded_request stands between the content run and the AI service. The result is
 * written only at the end, through the claim: a summary with finish_summary, an error with
 * mark_summary_retry, and Skipped not at all.
 */
#include "app/scheduler/summary_attempt.h"

#include <algorithm>
#include <optional>
#include <utility>
#include <variant>

#include <boost/asio/experimental/awaitable_operators.hpp>

#include "app/core/providers/provider_config.h"
#include "app/scheduler/classification.h"
#include "app/scheduler/delivery_gate.h"
#include "domain/json/text_writer.h"
#include "domain/model/job.h"
#include "domain/operation/fingerprint.h"
#include "integrations/ai/chat_completion.h"
#include "integrations/content/pipeline.h"
#include "platform/log/log.h"
#include "platform/log/log_field.h"
#include "runtime/clock.h"
#include "storage/stores/content/steps.h"
#include "storage/stores/jobs/evidence.h"
#include "storage/stores/jobs/load_job.h"
#include "storage/stores/jobs/summary_result.h"
#include "storage/stores/notifications/policy.h"

namespace vurn::app::scheduler {

using domain::model::JobStatus;
namespace {

namespace json = domain::json;
using integrations::ProviderError;
using integrations::ProviderErrorKind;
using integrations::content::ContentError;
using integrations::content::ContentResult;

constexpr const char* kAttemptTimeoutText = "Provider request timed out";

// What the inner run ends with.
struct Skipped {};
using BodyResult = std::variant<storage::db_jobs::ContentSummary, Skipped, ProviderError>;

// The Configuration kind travels through failure_of to the stored failure, so refusals caused by
// changed settings or a changed job stay distinct from timeouts and provider errors.
ProviderError configuration_error(std::string message) {
  return ProviderError{std::nullopt, std::move(message), ProviderErrorKind::Configuration};
}

// The flag is true for refusals made by the guard itself; guarded_request passes false when the AI
// request was sent and failed.
std::unexpected<ContentError> stop_with(std::string message) {
  return std::unexpected(ContentError{configuration_error(std::move(message)), true});
}

// Counts every byte that is not a UTF-8 continuation byte (10xxxxxx), so "语言" with its six bytes
// counts as 2. The text is not validated; the number only goes into the start log line.
std::size_t code_points(std::string_view text) {
  return static_cast<std::size_t>(std::ranges::count_if(text, [](char c) { return (c & 0xC0) != 0x80; }));
}

void log_line(platform::LogLevel level, std::string message) {
  platform::log(level, kSummaryTarget, message);
}

// Measured on the steady clock, so a change of the wall clock during an attempt cannot distort it.
// Fractions are cut off: 1999.9 ms gives 1999.
std::int64_t elapsed_ms(const runtime::Clock& clock, runtime::Clock::SteadyTime started) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(clock.steady_now() - started).count();
}

// The id is moved into the closure, so the query keeps its own copy and does not depend on a
// string of the caller.
boost::asio::awaitable<Result<domain::model::Job>> reload(const storage::Database& db, std::string id) {
  auto body = [id = std::move(id)](storage::sqlite::Connection& connection) {
    return storage::db_jobs::load_job(connection, id);
  };
  co_return co_await db.call(std::move(body));
}

// Checks run in order before the request: the job must load, must not be sender-only, and the
// service must still match the fingerprint. Any failure returns before the prompt is sent. The
// parameters are taken by value because the coroutine outlives the call expression that creates
// it.
boost::asio::awaitable<ContentResult<json::Value>> guarded_request(std::shared_ptr<core::AppCore> core,
                                                                   std::string job_id, std::string fingerprint,
                                                                   domain::model::SummaryServiceConfig service,
                                                                   std::string system_prompt, json::Value user,
                                                                   integrations::RequestLabels labels) {
  auto job = co_await reload(core->db, job_id);
  if (!job) co_return integrations::content::content_failure(job.error());
  auto sender_only = co_await storage::db_notifications::job_is_sender_only(core->db, std::move(*job));
  if (!sender_only) co_return integrations::content::content_failure(sender_only.error());
  if (*sender_only) co_return stop_with(kSenderOnlyStopText);
  // A copy is handed over here because the fingerprint itself is needed again once the answer has
  // arrived.
  std::optional<std::string> expected = fingerprint;
  auto unchanged = co_await core::check_summary_service_unchanged(core->settings, core->db, std::move(expected));
  if (!unchanged) co_return std::unexpected(ContentError{std::move(unchanged.error()), true});
  auto answer = co_await integrations::chat_with_fallback(std::move(service), std::move(system_prompt),
                                                          std::move(user), std::move(labels));
  if (!answer) co_return std::unexpected(ContentError{std::move(answer.error()), false});
  // The service may change while the request is in flight. An answer obtained under the old
  // settings is then dropped, although the request succeeded.
  if (co_await core::summary_service(*core) != fingerprint) co_return stop_with(kServiceChangedStopText);
  co_return std::move(*answer);
}

storage::db_jobs::ContentSummary summary_of(integrations::content::ContentOutcome outcome) {
  return {std::move(outcome.summary), std::move(outcome.summary_event_ids), std::move(outcome.mail_presentations),
          std::move(outcome.output_language), std::move(outcome.content)};
}

// Each early return picks the ending: Skipped leaves the job untouched, a ProviderError is
// recorded against the claim. The references must stay valid until the body has ended, which holds
// because they point into the frame of run_summary_attempt.
boost::asio::awaitable<BodyResult> attempt_body(const AttemptTicket& ticket, const domain::model::Settings& settings,
                                                const std::string& fingerprint) {
  core::AppCore& core = *ticket.core;
  const auto& claim = ticket.claim;
  ClassificationInput classifying;
  classifying.job_id = claim.job_id;
  classifying.attempt_id = claim.attempt_id;
  classifying.fingerprint = fingerprint;
  classifying.events = &ticket.events;
  auto classified = co_await classify_pending_mail(core, std::move(classifying));
  if (!classified) co_return std::move(classified.error());
  if (*classified == Classification::kFiltered) co_return Skipped{};

  // Classification suspends, and the job may have moved on meanwhile. Going on requires both that
  // it is still pending and that it carries this claim's attempt id; a pending job claimed by a
  // newer attempt fails the second test.
  auto job = co_await reload(core.db, claim.job_id);
  if (!job) co_return integrations::provider_error_from_text(job.error().message());
  if (job->status != JobStatus::pending_summary || job->summary_retry.attempt_id != claim.attempt_id) {
    co_return Skipped{};
  }

  auto sources = co_await storage::db_jobs::summary_sources(core.db, *job);
  if (!sources) co_return integrations::provider_error_from_text(sources.error().message());
  std::vector<domain::model::EventRecord> evidence;
  // Events already handled are left out, so they reach neither the model nor the input key. If
  // three sources come back and all are handled, the evidence is empty and the attempt fails
  // without a content run.
  for (auto& event : sources->first) {
    if (!event.handled) evidence.push_back(std::move(event));
  }
  if (evidence.empty()) co_return ProviderError{std::nullopt, kNoEvidenceText, ProviderErrorKind::InvalidResponse};

  std::optional<std::string> expected = fingerprint;
  auto service = co_await core::check_summary_service_unchanged(core.settings, core.db, std::move(expected));
  if (!service) co_return std::move(service.error());

  integrations::content::ContentInput input;
  input.db = &core.db;
  input.job_id = claim.job_id;
  input.attempt_id = claim.attempt_id;
  input.source_id = ticket.source_id;
  input.output_language = settings.output_language;
  input.style = settings.summary.style;
  input.chunk_bytes = chunk_budget(settings.summary.context_tokens);
  // The key must be computed before the next line moves the evidence away; afterwards it would be
  // built from a moved-from vector.
  input.input_key = content_input_key(settings.summary, settings.output_language, fingerprint, evidence);
  input.sources = std::move(evidence);
  input.service = std::move(*service);
  input.model_call = guarded_ai_step(ticket.core, claim.job_id, fingerprint);
  input.heartbeat = ticket.timing.heartbeat;
  auto outcome = co_await integrations::content::summarize_content(input);
  if (outcome) co_return summary_of(std::move(*outcome));
  // A claim taken over by another attempt (or by the scheduler's timeout)
  // belongs to someone else now: leave the job to them.
  if (outcome.error().superseded) {
    co_return Skipped{};
  }
  co_return std::move(outcome.error().error);
}

// The body's result in a box: the race below would flatten a bare variant
// into its own.
boost::asio::awaitable<std::optional<BodyResult>> boxed_body(const AttemptTicket& ticket,
                                                             const domain::model::Settings& settings,
                                                             const std::string& fingerprint) {
  co_return co_await attempt_body(ticket, settings, fingerprint);
}

// The body under the attempt's time limit.
boost::asio::awaitable<BodyResult> attempt_scope(const AttemptTicket& ticket, const domain::model::Settings& settings,
                                                 const std::string& fingerprint) {
  using namespace boost::asio::experimental::awaitable_operators;
  // Creating the awaitable does not start it. Body and limit both begin at the co_await below,
  // with the deadline already fixed as a moment on the steady clock.
  auto body = boxed_body(ticket, settings, fingerprint);
  const runtime::Clock& clock = ticket.core->clock();
  auto limit = clock.wait_until(clock.steady_now() + ticket.timing.attempt_limit);
  // The side that finishes first cancels the other, and the operator resumes only when both have
  // ended, so no part of the body still uses the ticket afterwards. Index 0 means the body won;
  // otherwise the limit passed and a Timeout error is returned.
  auto first = co_await (std::move(body) || std::move(limit));
  if (first.index() == 0) co_return std::move(*std::get<0>(first));
  co_return ProviderError{std::nullopt, kAttemptTimeoutText, ProviderErrorKind::Timeout};
}

domain::model::SummaryFailure failure_of(const ProviderError& error) {
  return {integrations::text_name(error.kind), error.message, error.retry_after};
}

void log_storage_failure(const Error& error) {
  log_line(platform::LogLevel::warn,
           worker_failure_line("SUMMARY_SCHEDULER_FAILED", error.message()));
}

// The log line carries the error's category but not its message; the message goes only to the
// store. If storing fails too, that is logged and the attempt still ends normally.
boost::asio::awaitable<void> record_failure(const AttemptTicket& ticket, const ProviderError& error,
                                            runtime::Clock::SteadyTime started, bool log_failure) {
  if (log_failure) {
    log_line(platform::LogLevel::warn, "SUMMARY_ATTEMPT_FAILED" + platform::log_field("attempt", ticket.claim.attempt_id) +
                                           " category=" + std::string(integrations::text_name(error.kind)) +
                                           " elapsed_ms=" + std::to_string(elapsed_ms(ticket.core->clock(), started)));
  }
  auto marked = co_await storage::db_jobs::mark_summary_retry(ticket.core->db, ticket.claim, failure_of(error),
                                                              ticket.core->clock().now_ms());
  if (!marked) log_storage_failure(marked.error());
}

}  // namespace

// The subtraction is guarded because the type is unsigned and would wrap below 3072. Examples:
// 2048 gives room 0 and a budget of 512, 4096 gives 1024, and 8192 gives 5120, which is capped at
// 4000.
std::size_t chunk_budget(std::uint32_t context_tokens) {
  const std::uint32_t room = context_tokens > 3072 ? context_tokens - 3072 : 0;
  return std::clamp<std::size_t>(room, 512, 4000);
}

// Serialising to a JSON array keeps field borders distinct, so text moved from a title to a body
// changes the digest. A missing mail date becomes null. The order of fields and of events counts
// as well: reordering either, or changing the leading tag, yields different keys for the same
// input.
std::string content_input_key(const domain::model::SummarySettings& summary, std::string_view output_language,
                              std::string_view fingerprint, const std::vector<domain::model::EventRecord>& evidence) {
  json::Array events;
  for (const auto& event : evidence) {
    json::Array fields{json::Value(event.id), json::Value(event.source_kind.text()), json::Value(event.title),
                       json::Value(event.body), event.mail_date ? json::Value(*event.mail_date) : json::Value(),
                       json::Value(event.created_at)};
    events.push_back(json::Value(std::move(fields)));
  }
  json::Array key{json::Value("content-v2-fast"),
                  json::Value(summary.base_url),
                  json::Value(summary.model),
                  json::Value(summary.style),
                  json::Value(static_cast<std::uint64_t>(summary.context_tokens)),
                  json::Value(std::string(output_language)),
                  json::Value(std::string(fingerprint)),
                  json::Value(std::move(events))};
  return domain::operation::sha256_hex(json::to_text(json::Value(std::move(key))));
}

integrations::content::ContentModelCall guarded_ai_step(std::shared_ptr<core::AppCore> core, std::string job_id,
                                                        std::string fingerprint) {
  // The closure may be called once per request, so it copies its captures into guarded_request
  // instead of moving them out; a move would leave later calls with empty values.
  return [core = std::move(core), job_id = std::move(job_id), fingerprint = std::move(fingerprint)](
             domain::model::SummaryServiceConfig service, std::string system_prompt, json::Value user,
             integrations::RequestLabels labels) {
    return guarded_request(core, job_id, fingerprint, std::move(service), std::move(system_prompt), std::move(user),
                           std::move(labels));
  };
}

// The ticket is taken by value so that this frame keeps the claim, the events and the permit for
// the whole attempt.
boost::asio::awaitable<void> run_summary_attempt(AttemptTicket ticket) {
  core::AppCore& core = *ticket.core;
  auto settings = co_await core.settings.copy();
  std::size_t characters = 0;
  for (const auto& event : ticket.events) characters += code_points(event.title) + code_points(event.body);
  log_line(platform::LogLevel::info, "SUMMARY_ATTEMPT_STARTED" + platform::log_field("attempt", ticket.claim.attempt_id) +
                                         " number=" + std::to_string(ticket.claim.attempt) +
                                         " event_count=" + std::to_string(ticket.events.size()) +
                                         " input_characters=" + std::to_string(characters));
  const auto started = core.clock().steady_now();
  const std::string fingerprint = co_await core::summary_service(core);

  // Only a placeholder: both branches below overwrite it.
  BodyResult result = ProviderError{};
  if (settings) {
    result = co_await attempt_scope(ticket, *settings, fingerprint);
  } else {
    result = integrations::provider_error_from_text(settings.error().message());
  }
  // A last comparison before anything is stored. A changed service replaces any result, even a
  // finished summary or Skipped, with a configuration error.
  if (co_await core::summary_service(core) != fingerprint) result = configuration_error(kSettingsChangedText);

  if (auto* summary = std::get_if<storage::db_jobs::ContentSummary>(&result)) {
    // Three endings: a storage error is only logged, true means the summary was stored, and false
    // means it was not accepted, which is recorded as a changed job without the usual failure
    // line.
    auto stored = co_await storage::db_jobs::finish_summary(core.db, ticket.claim, std::move(*summary));
    if (!stored) {
      log_storage_failure(stored.error());
    } else if (*stored) {
      log_line(platform::LogLevel::info, "SUMMARY_ATTEMPT_SUCCEEDED" +
                                             platform::log_field("attempt", ticket.claim.attempt_id) +
                                             " elapsed_ms=" + std::to_string(elapsed_ms(core.clock(), started)));
    } else {
      co_await record_failure(ticket, configuration_error(kJobChangedText), started, false);
    }
  } else if (const auto* error = std::get_if<ProviderError>(&result)) {
    co_await record_failure(ticket, *error, started, true);
  }
  core.notify_changed();
  // Released last, so the permit covers the storing of the outcome as well as the AI work.
  ticket.permit.unlock();
}

}  // namespace vurn::app::scheduler
