/*
 * Settles open mail classifications before a summary attempt goes on, asking the AI service about
 * one mail at a time and storing each answer before turning to the next. The configuration
 * fingerprint is checked both before the request and after it, so an answer obtained under a
 * replaced configuration is not stored. While a request runs, classify_with_heartbeats keeps
 * re-entering the classifying stage for the same job, attempt and input key. Storage and
 * configuration failures are both turned into ProviderError, the one error type the caller
 * receives.
 */
#include "app/scheduler/classification.h"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/channel.hpp>

#include <memory>
#include <optional>
#include <utility>

#include "integrations/ai/live_mail_classification.h"
#include "integrations/ai/summary_service.h"
#include "runtime/clock.h"
#include "storage/stores/content/state.h"
#include "storage/stores/jobs/load_job.h"
#include "storage/stores/mail/recovery.h"
#include "storage/stores/sources/reads.h"

namespace vurn::app::scheduler {

using domain::model::JobStatus;
namespace {

using integrations::ProviderError;
using integrations::ProviderErrorKind;

// Only the message survives the conversion; the kind is derived from that text.
ProviderError from_storage(const Error& error) { return integrations::provider_error_from_text(error.message()); }

ProviderError configuration(const char* text) { return ProviderError{std::nullopt, text, ProviderErrorKind::Configuration}; }

// A service check that failed because no AI service is configured says so;
// any other failure means the configuration changed under the attempt.
ProviderError unusable_service(const ProviderError& error) {
  if (error.message == integrations::kSummaryModelRequiredText || error.message == integrations::kSummaryKeyMissingText) {
    return configuration(kNoClassificationAiText);
  }
  return configuration(kMailSourceOrAiChangedText);
}

boost::asio::awaitable<Result<domain::model::Job>> load(const storage::Database& db, std::string id) {
  // The closure owns the id, so the database call does not depend on this coroutine's parameter.
  auto body = [id = std::move(id)](storage::sqlite::Connection& connection) {
    return storage::db_jobs::load_job(connection, id);
  };
  co_return co_await db.call(std::move(body));
}

// The classification of one mail, with a heartbeat of the classifying stage
// each `heartbeat` while it runs.
boost::asio::awaitable<std::expected<domain::model::Analysis, ProviderError>> classify_with_heartbeats(
    core::AppCore& core, const ClassificationInput& input, const std::string& input_key,
    boost::asio::awaitable<integrations::ClassificationOutcome> request) {
  using namespace boost::asio::experimental::awaitable_operators;
  // The answer travels through this shared slot because run itself returns nothing. Both this
  // frame and run's hold it, and it is filled whenever run has finished normally.
  auto result = std::make_shared<std::optional<integrations::ClassificationOutcome>>();
  auto run = [](boost::asio::awaitable<integrations::ClassificationOutcome> request,
                std::shared_ptr<std::optional<integrations::ClassificationOutcome>> result)
      -> boost::asio::awaitable<void> { result->emplace(co_await std::move(request)); };
  // Returns only on failure, so its finishing first always means a lost heartbeat. Capturing by
  // reference is sound because this function does not go on until both sides of the wait below
  // have ended.
  auto beats = [&]() -> boost::asio::awaitable<Result<void>> {
    for (;;) {
      // Waits before the first beat, since the caller has just entered the stage itself. At the
      // default 30 seconds, a request of 70 seconds gets beats at about 30 and 60.
      co_await core.clock().wait_until(core.clock().steady_now() + input.heartbeat);
      auto entered = co_await storage::db_content::reset_content(core.db, input.job_id, input.attempt_id, input_key,
                                                                 std::string(kClassifyingStage));
      if (!entered) co_return std::unexpected(entered.error());
    }
  };
  // Whichever side finishes first cancels the other: an answer stops the beats, and a failed beat
  // abandons the request. Index 1 is the beats' side and carries the storage error.
  auto first = co_await (run(std::move(request), result) || beats());
  if (first.index() == 1) co_return std::unexpected(from_storage(std::get<1>(first).error()));
  auto outcome = std::move(**result);
  if (!outcome) co_return std::unexpected(std::move(outcome.error().error));
  co_return std::move(*outcome);
}

// The provider log lines of the request name the attempt and this step.
integrations::RequestLabels classifying_labels(const ClassificationInput& input) {
  return integrations::RequestLabels{input.attempt_id, std::string(kClassifyingStage)};
}

}  // namespace

// The events are borrowed through a pointer and must outlive the whole coroutine, requests
// included; null means nothing to classify. Mails are taken in list order, and the first error or
// filtered mail ends the walk, leaving later ones untouched.
boost::asio::awaitable<ClassificationResult> classify_pending_mail(core::AppCore& core, ClassificationInput input) {
  if (input.events == nullptr) co_return Classification::kContinue;
  for (const domain::model::EventRecord& event : *input.events) {
    // A mail without an identity cannot be looked up, so it passes through like the other kinds.
    if (event.source_kind != domain::model::SourceKind::mail || !event.mail_identity) continue;
    auto pending = co_await storage::db_mail::live_mail_recovery_pending(core.db, *event.mail_identity);
    if (!pending) co_return std::unexpected(from_storage(pending.error()));
    if (!*pending) continue;

    // Read again for every pending mail, because the request for the one before may have taken
    // long enough for the job to change.
    auto job = co_await load(core.db, input.job_id);
    if (!job) co_return std::unexpected(from_storage(job.error()));
    // A job that has left pending_summary is no failure: the step stands aside and leaves the
    // decision to its caller.
    if (job->status != JobStatus::pending_summary) co_return Classification::kContinue;

    auto source = co_await storage::db_sources::get_source(core.db, event.source_id);
    // A source that cannot be read is treated like one that was switched off, so no mail goes to
    // the AI service without a confirmed, enabled source.
    if (!source || !source->enabled || !source->summary_enabled) {
      co_return std::unexpected(configuration(kMailSourceOrAiChangedText));
    }
    // The service returned by this check is the one the request uses, which ties the request to
    // the fingerprint the attempt began with.
    auto service = co_await core::check_summary_service_unchanged(core.settings, core.db, input.fingerprint);
    if (!service) co_return std::unexpected(unusable_service(service.error()));

    // Kept from this reading of the job, so the stage entry and every later heartbeat name the
    // same input.
    const std::string input_key = job->content.input_key;
    auto entered = co_await storage::db_content::reset_content(core.db, input.job_id, input.attempt_id, input_key,
                                                               std::string(kClassifyingStage));
    if (!entered) co_return std::unexpected(from_storage(entered.error()));

    auto settings = co_await core.settings.copy();
    // Settings that cannot be read fall back to Chinese and do not fail the attempt.
    const std::string language = settings ? settings->output_language : std::string("zh");
    domain::model::MailMessage mail = storage::db_mail::mail_message_from_event(event);
    // Only creates the request; an awaitable starts when it is awaited, inside
    // classify_with_heartbeats. The mail and the language are locals of this iteration and stay
    // alive until that wait is over.
    auto request = input.classify ? input.classify(mail, language, std::move(*service))
                                  : integrations::classify_live_mail(mail, language, std::move(*service),
                                                                     classifying_labels(input));
    auto analysis = co_await classify_with_heartbeats(core, input, input_key, std::move(request));
    if (!analysis) co_return std::unexpected(std::move(analysis.error()));

    // The request may have run for a long time, so the configuration is compared once more before
    // anything is stored. Any failure of this check discards the answer, whatever its cause.
    if (!co_await core::check_summary_service_unchanged(core.settings, core.db, input.fingerprint)) {
      co_return std::unexpected(configuration(kAiChangedDuringClassificationText));
    }
    // Built before the co_await: g++ 12 mishandles a braced temporary there.
    storage::db_mail::LiveMailRecovery recovery;
    recovery.analysis = std::move(*analysis);
    recovery.job_id = input.job_id;
    recovery.attempt_id = input.attempt_id;
    recovery.event = event;
    auto cancelled = co_await storage::db_mail::finish_live_mail_recovery(core.db, std::move(recovery));
    if (!cancelled) co_return std::unexpected(from_storage(cancelled.error()));
    // Comes before the filtered return, so both outcomes are announced.
    core.notify_changed();
    // True means the job itself was cancelled, which leaves nothing to summarise, so the remaining
    // events are not examined.
    if (*cancelled) co_return Classification::kFiltered;
  }
  co_return Classification::kContinue;
}

}  // namespace vurn::app::scheduler
