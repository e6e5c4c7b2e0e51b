/*
 * Drives a queued review run from start to finish. mail_review_task waits for the permit, loads
 * the run and hands it to mail_review_worker, which changes it in place while walking the members
 * in chunks: bodies first, then one analysis after another. The worker's plain success covers
 * completed, partial and cancelled runs, so the outcome must be read from run.state; its errors
 * become a failed state in the task. The task then passes the run to finish_mail_review, also
 * after a failure or a cancellation.
 */
#include "app/mail_review/review_task.h"

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

#include "app/core/settings_service.h"
#include "app/mail/mail_services.h"
#include "app/mail_review/member_analysis.h"
#include "app/mail_review/review_config.h"
#include "domain/json/record.h"
#include "domain/model/mail_analysis_state.h"
#include "domain/model/mail_config.h"
#include "integrations/mail/mail_tasks.h"
#include "platform/log/log.h"
#include "platform/log/log_field.h"
#include "storage/stores/mail_review/finish.h"
#include "storage/stores/mail_review/items.h"
#include "storage/stores/mail_review/ledger_rows.h"
#include "storage/stores/mail_review/runs.h"
#include "storage/stores/sources/reads.h"

namespace vurn::app::mail_review {

namespace store = storage::db_mail_review;
using domain::model::MailConfig;
using domain::model::ReviewRun;
using Kind = MemberOutcome::Kind;

namespace {

constexpr std::string_view kReviewLogTarget = "vurn_desktop_lib::app::mail_review";

// True when the run was cancelled or started again: `run` is then
// "cancelled" and the worker stops.
boost::asio::awaitable<Result<bool>> cancelled(const mail::MailServices& core, ReviewRun& run) {
  auto stored = co_await store::get_mail_review(core.db, run.id);
  if (!stored) co_return std::unexpected(stored.error());
  // A restart raises a different attempt number, so an older worker stops even though the stored
  // state is no longer "cancelled". Only the copy in memory is changed here.
  if (stored->attempt != run.attempt || stored->state == domain::model::ReviewState::cancelled) {
    run.state = domain::model::ReviewState::cancelled;
    co_return true;
  }
  co_return false;
}

// Takes the totals from the ledger instead of counting in memory, so members settled before this
// worker began are included.
boost::asio::awaitable<Result<void>> refresh_counts(const mail::MailServices& core, ReviewRun& run) {
  auto progress = co_await store::mail_review_progress(core.db, run.id);
  if (!progress) co_return std::unexpected(progress.error());
  run.completed = progress->completed;
  run.failed = progress->failed;
  co_return Result<void>{};
}

// The bodies of the chunk's members that have none and are not finished.
// An error ends the run; a failed read is recorded on each member instead.
boost::asio::awaitable<Result<bool>> read_chunk_bodies(const mail::MailServices& core, ReviewRun& run, const MailConfig& config,
                                                       const std::vector<store::ReviewMemberState>& chunk) {
  std::vector<std::uint32_t> uids;
  for (const auto& member : chunk) {
    if (!member.has_message && !domain::model::analysis_settled(member.state)) uids.push_back(member.uid);
  }
  // False means carry on with the chunk and true means the run was cancelled; with nothing to read
  // the server is not asked.
  if (uids.empty()) co_return false;
  auto read = co_await integrations::mail::read_history_batch(config, core.environment(), run.uid_validity, uids);
  if (!read) {
    const std::string error = read.error().message();
    // After a change of UID validity the stored UIDs no longer name the same mails, so this
    // failure ends the run instead of being recorded per member.
    if (error.find(kUidValidityChangedMark) != std::string::npos) co_return fail(error);
    for (const auto& member : chunk) {
      // Members that already had a body or were settled were not part of the request and must not
      // be marked failed.
      if (std::find(uids.begin(), uids.end(), member.uid) == uids.end()) continue;
      auto recorded = co_await store::record_review_body(core.db, run.id, member.key, store::BodyFailed{error});
      if (!recorded) co_return std::unexpected(recorded.error());
    }
    co_return false;
  }
  // The run may have been cancelled or restarted during the server read, so this is asked before
  // the messages are stored.
  auto stop = co_await cancelled(core, run);
  if (!stop) co_return std::unexpected(stop.error());
  if (*stop) co_return true;
  for (auto& message : *read) {
    auto stored =
        co_await store::store_mail_message(core.db, run.account, run.mailbox, run.uid_validity, std::move(message));
    if (!stored) co_return std::unexpected(stored.error());
  }
  co_return false;
}

}  // namespace

boost::asio::awaitable<Result<void>> mail_review_worker(mail::MailServices core, ReviewRun& run, std::string fingerprint) {
  // Stores the state and model set by the task, so the run shows as running before the first
  // member is touched.
  if (auto saved = co_await store::save_mail_review(core.db, run); !saved) co_return std::unexpected(saved.error());
  core.notify_changed();
  auto members = co_await store::review_member_states(core.db, run.id);
  if (!members) co_return std::unexpected(members.error());
  std::uint32_t failures_in_row = 0;

  for (std::size_t start = 0; start < members->size(); start += kReviewChunk) {
    // The last chunk may be short: 12 members give the ranges 0 to 5, 5 to 10 and 10 to 12, the
    // end not included.
    const std::size_t end = std::min(members->size(), start + kReviewChunk);
    const std::vector<store::ReviewMemberState> chunk(members->begin() + static_cast<std::ptrdiff_t>(start),
                                                      members->begin() + static_cast<std::ptrdiff_t>(end));
    auto stop = co_await cancelled(core, run);
    if (!stop) co_return std::unexpected(stop.error());
    if (*stop) co_return Result<void>{};
    // Loaded anew for each chunk, so a source deleted or moved to another account during the run
    // is noticed at the next chunk at the latest.
    auto source = co_await storage::db_sources::get_source(core.db, run.source_id);
    if (!source) co_return fail(kSourceDeletedStopText);
    auto config = source_mail_config(*source);
    if (!config) co_return std::unexpected(config.error());
    auto session = review_mail_config(*config, run);
    if (!session) co_return fail(kAccountChangedText);
    auto read = co_await read_chunk_bodies(core, run, *session, chunk);
    if (!read) co_return std::unexpected(read.error());
    // The cancelled state is already set in run, so the worker leaves without an error.
    if (*read) co_return Result<void>{};

    for (const auto& member : chunk) {
      stop = co_await cancelled(core, run);
      if (!stop) co_return std::unexpected(stop.error());
      if (*stop) co_return Result<void>{};
      // Holds a failure that must stop the run until the counts have been saved and announced
      // below.
      std::optional<std::string> stop_error;
      auto outcome = co_await analyse_review_member(core, run, member, fingerprint);
      if (!outcome) co_return std::unexpected(outcome.error());
      // A member passed over changes neither the counts nor the row of failures.
      if (outcome->kind == Kind::passed_over) continue;
      if (outcome->kind == Kind::failed) {
        ++failures_in_row;
        // A failure caused by the mail's content lets the run go on to the next member; other
        // failures stop it at once, as later mails would likely meet them too.
        if (!outcome->content_failure) stop_error = outcome->failure_text;
      } else if (outcome->kind == Kind::analysed) {
        failures_in_row = 0;
      }
      if (auto counted = co_await refresh_counts(core, run); !counted) co_return std::unexpected(counted.error());
      if (auto saved = co_await store::save_mail_review(core.db, run); !saved) {
        co_return std::unexpected(saved.error());
      }
      core.notify_changed();
      if (stop_error) co_return fail(*stop_error + kStoppedSuffix);
      // The limit is 2, so the third failure stops the run. Failed, failed, passed over, failed
      // reaches 3, while an analysed member in between sets the row back to 0.
      if (failures_in_row > kMaxFailuresInRow) co_return fail(kFailuresInRowText);
    }
  }
  // Counted once more because members passed over skip the refresh in the loop, and the final
  // state depends on run.failed.
  if (auto counted = co_await refresh_counts(core, run); !counted) co_return std::unexpected(counted.error());
  if (run.failed > 0) {
    run.state = domain::model::ReviewState::partial;
  } else {
    run.state = domain::model::ReviewState::completed;
    run.error.reset();
  }
  co_return Result<void>{};
}

boost::asio::awaitable<void> mail_review_task(std::shared_ptr<core::AppCore> shared, std::string run_id) {
  const mail::MailServices core = mail::mail_services(*shared);
  // Held until the task ends, so the wait for it can be long.
  runtime::LockGuard permit = co_await core.permits.mail_server->acquire();
  auto stored = co_await store::get_mail_review(core.db, run_id);
  // The state is read after that wait, so a run cancelled in the meantime is left alone.
  if (!stored || stored->state != domain::model::ReviewState::queued) co_return;
  ReviewRun run = std::move(*stored);
  auto settings = co_await core.settings.copy();
  auto service = co_await core.check_summary_service_unchanged(std::nullopt);
  if (settings) run.model = settings->summary.model;
  run.state = domain::model::ReviewState::running;

  // This failure stands when the settings or the summary service cannot be had, and the worker is
  // then not started.
  Result<void> worked = fail(kSummaryConfigChangedText);
  if (settings && service) worked = co_await mail_review_worker(core, run, service->fingerprint);
  if (!worked) {
    run.state = domain::model::ReviewState::failed;
    run.error = worked.error().message();
  }
  std::string sensitivity = "normal";
  auto source = co_await storage::db_sources::get_source(core.db, run.source_id);
  if (!source) {
    // A source that cannot be read overrides the state the worker reached, even a completed one.
    run.state = domain::model::ReviewState::cancelled;
    run.error = kSourceGoneText;
  } else {
    sensitivity = source->sensitivity;
  }
  // Worked out after the source check, so a failed run whose source is gone counts as cancelled
  // and not as stopped.
  const bool stopped = run.state == domain::model::ReviewState::failed;
  auto finished = co_await store::finish_mail_review(core.db, run, sensitivity, stopped);
  if (!finished) {
    run.state = domain::model::ReviewState::failed;
    run.error = kSummarySaveFailedPrefix + finished.error().message();
  }
  // A finish that failed leaves the run as it was: it is saved failed.
  if (!finished) {
    if (auto saved = co_await store::save_mail_review(core.db, run); !saved) {
      platform::log(platform::LogLevel::warn, kReviewLogTarget,
                    "MAIL_REVIEW_SAVE_FAILED;" + platform::log_field("run", run.id));
    }
  }
  core.notify_changed();
}

}  // namespace vurn::app::mail_review
