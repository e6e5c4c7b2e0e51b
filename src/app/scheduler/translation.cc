#include "app/scheduler/translation.h"

#include <boost/asio/experimental/awaitable_operators.hpp>

#include <cstdint>
#include <optional>
#include <utility>

#include "app/core/providers/provider_config.h"
#include "app/scheduler/summary.h"
#include "app/scheduler/summary_attempt.h"
#include "domain/operation/fingerprint.h"
#include "platform/log/log.h"
#include "runtime/timer.h"
#include "storage/database/discarded_result.h"
#include "storage/stores/content/state.h"
#include "storage/stores/jobs/evidence.h"
#include "storage/stores/jobs/load_job.h"
#include "storage/stores/jobs/ready_queue.h"
#include "storage/stores/jobs/record_operations.h"
#include "storage/stores/jobs/summary_queue.h"
#include "storage/stores/notifications/policy.h"

namespace vurn::app::scheduler {
namespace {

namespace asio = boost::asio;
using domain::model::Job;
using integrations::ProviderError;
using integrations::ProviderErrorKind;

void log_step_failure(ProviderErrorKind kind) {
  platform::log(platform::LogLevel::warn, kTranslationTarget,
                "TRANSLATION_STEP_FAILED; category=" + std::string(integrations::text_name(kind)));
}

asio::awaitable<Result<Job>> load(const storage::Database& db, std::string id) {
  auto body = [id = std::move(id)](storage::sqlite::Connection& connection) {
    return storage::db_jobs::load_job(connection, id);
  };
  co_return co_await db.call(std::move(body));
}

// After the time budget: the progress the round stored, ended as a failure
// that is not retried by itself.
asio::awaitable<void> record_time_budget(core::AppCore& core, const std::string& job_id, const std::string& claim) {
  auto job = co_await load(core.db, job_id);
  if (!job) co_return;
  storage::db_content::TranslationReport report;
  report.mail_presentations = job->mail_presentations;
  report.done = job->content.translation_done;
  report.total = job->content.translation_total;
  report.error = kTranslationTimeBudgetText;
  auto finished =
      co_await storage::db_content::finish_content(core.db, job_id, job->content.input_key, claim, std::move(report));
  storage::discard_result("finish_content", finished);
}

// One candidate: claimed, translated for one round and recorded.
asio::awaitable<void> translate_candidate(const std::shared_ptr<core::AppCore>& core, const Job& candidate,
                                          const TranslationOptions& options) {
  using namespace asio::experimental::awaitable_operators;
  auto settings = co_await core->settings.copy();
  if (!settings || candidate.output_language != settings->output_language) co_return;
  const std::string fingerprint = co_await core::summary_service(*core);
  const std::string key = translation_key(candidate, *settings, fingerprint);
  auto claim = co_await storage::db_content::claim_translation(core->db, candidate.id, candidate.content.input_key,
                                                               key, core->clock().now_ms());
  if (!claim || !*claim) co_return;
  auto job = co_await storage::db_jobs::load_visible_job(core->db, candidate.id);
  if (!job) co_return;
  job->content.chunk_bytes = chunk_budget(settings->summary.context_tokens);
  auto sources = co_await storage::db_jobs::summary_sources(core->db, *job);
  if (!sources) co_return;
  integrations::content::TranslationRound round;
  round.job = *job;
  round.events = std::move(sources->first);
  round.claim = **claim;
  round.output_language = settings->output_language;
  round.may_continue = [core, job = *job, fingerprint]() {
    return translation_may_continue(*core, job, fingerprint);
  };
  round.service = [core, fingerprint]() {
    return core::check_summary_service_unchanged(core->settings, core->db, fingerprint);
  };
  round.chat = options.chat;
  round.summary_poll = options.summary_poll;
  auto first = co_await (integrations::content::translate_mail_body(core->db, std::move(round)) ||
                         core->clock().wait_until(core->clock().steady_now() + options.budget));
  if (first.index() == 0) {
    if (const auto& outcome = std::get<0>(first); !outcome) log_step_failure(outcome.error().kind);
  } else {
    co_await record_time_budget(*core, job->id, **claim);
    log_step_failure(ProviderErrorKind::InvalidResponse);
  }
  core->notify_changed();
}

}  // namespace

std::string translation_key(const Job& job, const domain::model::Settings& settings, std::string_view fingerprint) {
  std::string text = job.content.input_key;
  for (std::string_view part : {std::string_view(settings.output_language), std::string_view(settings.summary.base_url),
                                std::string_view(settings.summary.model)}) {
    text += ':';
    text += part;
  }
  text += ':' + std::to_string(settings.summary.context_tokens);
  text += ':';
  text += fingerprint;
  return domain::operation::sha256_hex(text);
}

asio::awaitable<bool> translation_may_continue(core::AppCore& core, Job job, std::string fingerprint) {
  auto sender_only = co_await storage::db_notifications::job_is_sender_only(core.db, std::move(job));
  if (!sender_only || *sender_only) co_return false;
  co_return co_await core::summary_service(core) == fingerprint;
}

asio::awaitable<Result<bool>> translation_pass(std::shared_ptr<core::AppCore> core, TranslationOptions options) {
  auto running = co_await storage::db_jobs::summary_attempt_in_flight(core->db);
  if (!running) co_return std::unexpected(running.error());
  if (*running) co_return false;
  auto candidates = co_await storage::db_jobs::translation_jobs(core->db);
  if (!candidates) co_return std::unexpected(candidates.error());
  for (const Job& candidate : *candidates) co_await translate_candidate(core, candidate, options);
  co_return !candidates->empty();
}

asio::awaitable<void> run_translation(std::shared_ptr<core::AppCore> core, TranslationOptions options) {
  std::optional<QuietPasses> quiet;
  for (;;) {
    const auto steady_now = core->clock().steady_now();
    if (!quiet || !quiet->hold(core->db.change_count(), core->clock().now_ms(), steady_now)) {
      // Read before the pass: a change while it runs brings a pass next time.
      const std::uint64_t changes = core->db.change_count();
      auto looked = co_await translation_pass(core, options);
      quiet.reset();
      if (looked && !*looked) {
        quiet = QuietPasses{changes, std::nullopt,
                            runtime::beat_by(steady_now, steady_now + options.quiet_at_most, runtime::kWorkerGrid)};
      }
    }
    if (quiet) {
      // After an empty pass nothing is looked at until a row changes or the
      // full pass is due. The full pass comes at once, on the workers'
      // grid; a pass after a change comes on the shared beat.
      const bool ahead = quiet->full_pass_by > core->clock().steady_now();
      if (!co_await core->db.wait_for_change(quiet->changes, quiet->full_pass_by) && ahead) continue;
    }
    co_await core->clock().wait_until(runtime::next_beat(core->clock().steady_now(), options.pass_pause));
  }
}

asio::awaitable<void> run_translation(std::shared_ptr<core::AppCore> core) {
  co_return co_await run_translation(std::move(core), TranslationOptions{});
}

}  // namespace vurn::app::scheduler
