#include "app/scheduler/summary.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/experimental/awaitable_operators.hpp>

#include "app/core/providers/provider_config.h"
#include "app/scheduler/active_playback.h"
#include "app/scheduler/delivery_gate.h"
#include "domain/model/job.h"
#include "platform/log/log.h"
#include "runtime/timer.h"
#include "storage/database/discarded_result.h"
#include "storage/stores/batches/claiming.h"
#include "storage/stores/briefings/composition.h"
#include "storage/stores/briefings/return_briefing.h"
#include "storage/stores/jobs/delivery_job.h"
#include "storage/stores/jobs/evidence.h"
#include "storage/stores/jobs/summary_queue.h"
#include "storage/stores/jobs/transitions.h"
#include "storage/stores/meta/service_markers.h"
#include "storage/stores/notifications/policy.h"

namespace vurn::app::scheduler {
namespace {

namespace db_jobs = storage::db_jobs;
using domain::model::Job;
using domain::model::JobKind;
using domain::model::JobStatus;
using domain::model::Source;

// What a job rule decided: go on with the next job, or end the pass (no
// permit is free).
enum class Next { kNextJob, kEndPass };

// The due jobs a pass reads at once.
constexpr std::size_t kWalkPage = 16;

boost::asio::awaitable<Result<void>> merge_due_batch(const SummaryServices& services, std::int64_t now) {
  namespace batches = storage::db_external_batches;
  auto claimed = co_await batches::claim_external_batch(services.db, now);
  if (!claimed) co_return std::unexpected(claimed.error());
  if (!*claimed) co_return Result<void>();
  auto merged = co_await batches::merge_external_batch(services.db, batches::BatchMergeRequest::from(**claimed));
  if (!merged) co_return std::unexpected(merged.error());
  services.notify_changed();
  co_return Result<void>();
}

boost::asio::awaitable<Result<storage::db_briefings::TimelineComposition>> reconcile_timeline(
    const SummaryServices& services, std::string id) {
  auto read = co_await services.settings->lock.read();
  if (!read) co_return std::unexpected(read.error());
  std::string language = services.settings->value.output_language;
  co_return co_await storage::db_briefings::reconcile_timeline_briefing(services.db, std::move(id),
                                                                        std::move(language));
}

boost::asio::awaitable<Result<bool>> sender_policy_applied(const SummaryServices& services, std::string id) {
  auto read = co_await services.settings->lock.read();
  if (!read) co_return std::unexpected(read.error());
  std::string language = services.settings->value.output_language;
  co_return co_await storage::db_notifications::apply_sender_policy(services.db, std::move(id), std::move(language));
}

// Whether the long-absence backlog lets the job through now.
boost::asio::awaitable<Result<bool>> backlog_lets_through(const SummaryServices& services, const Job& job,
                                                          const Source& source) {
  auto member = co_await storage::db_briefings::in_return_briefing(services.db, job.id);
  if (!member) co_return std::unexpected(member.error());
  if (*member) co_return true;
  auto read = co_await services.settings->lock.read();
  if (!read) co_return std::unexpected(read.error());
  auto delivery = co_await services.delivery->lock();
  if (!delivery) co_return std::unexpected(delivery.error());
  co_return summary_override(services.settings->value, **delivery, job, source.config,
                             GateTime::current(services.clock()));
}

boost::asio::awaitable<Result<void>> give_up_with_retry(const SummaryServices& services,
                                                        const db_jobs::SummaryClaim& claim, std::string text,
                                                        std::int64_t now) {
  auto error = integrations::provider_error_from_text(std::move(text));
  domain::model::SummaryFailure failure{integrations::text_name(error.kind), std::move(error.message),
                                        error.retry_after};
  auto marked = co_await db_jobs::mark_summary_retry(services.db, claim, std::move(failure), now);
  if (!marked) co_return std::unexpected(marked.error());
  co_return Result<void>();
}

// The moments at which a job the pass leaves may be taken up without a
// change of its row: its ready time, its expiry, its claim's lease end.
void note_moments(PassFindings& found, const Job& job, std::int64_t now, const SummaryTiming& timing) {
  if (job.ready_at > now) found.due_at(job.ready_at);
  if (job.expires_at && *job.expires_at > now) found.due_at(*job.expires_at);
  const auto& started = job.summary_retry.started_at;
  std::int64_t lease_end = 0;
  if (job.summary_retry.attempt_id && started && !__builtin_add_overflow(*started, timing.lease_ms, &lease_end)) {
    found.due_at(lease_end);
  }
}

// Why no attempt can be made now, whatever the job: the summary service's
// configuration refused (no model, no key, a key saved for another address).
// No attempt of any job mends it; only a change of the configuration does.
boost::asio::awaitable<Result<std::optional<std::string>>> service_refusal(const SummaryServices& services) {
  auto held = co_await services.settings->config_lock.lock();
  if (!held) co_return std::unexpected(held.error());
  auto copy = co_await services.settings->copy();
  if (!copy) co_return std::unexpected(copy.error());
  auto config = core::summary_service_for(services.db, std::move(*copy));
  if (config) co_return std::nullopt;
  co_return std::move(config.error().message);
}

// The due jobs of a page that the configuration's refusal leaves waiting,
// in the order they were visited: parked together once the page is walked.
// No check of a later job reads what a park changes (the reason, the ready
// time), so the gathered parks wait for the page's end.
struct PageParks {
  const std::optional<std::string>& refusal;
  std::vector<std::string> ids;
};

boost::asio::awaitable<Result<void>> park_gathered(const SummaryServices& services, PageParks& parks) {
  if (parks.ids.empty() || !parks.refusal) co_return Result<void>();
  std::vector<std::string> ids = std::exchange(parks.ids, {});
  auto parked = co_await db_jobs::park_summary_jobs(services.db, std::move(ids), *parks.refusal);
  // A failed job ends the parks with the ones before it parked.
  if (!parked || *parked > 0) services.notify_changed();
  if (!parked) co_return std::unexpected(parked.error());
  co_return Result<void>();
}

boost::asio::awaitable<Result<Next>> visit_job(const SummaryServices& services, const Job& job, bool backlog_pending,
                                               PageParks& parks, const SummaryTiming& timing, PassFindings& found) {
  const std::optional<std::string>& refusal = parks.refusal;
  std::int64_t now = services.clock().now_ms();
  if (job.status != JobStatus::pending_summary || job.handled) co_return Next::kNextJob;
  note_moments(found, job, now, timing);
  if (job.ready_at > now) co_return Next::kNextJob;

  // Return-timeline briefings are composed from their members, never summarised.
  auto timeline = co_await reconcile_timeline(services, job.id);
  if (!timeline) co_return std::unexpected(timeline.error());
  if (*timeline == storage::db_briefings::TimelineComposition::kChanged) services.notify_changed();
  if (*timeline != storage::db_briefings::TimelineComposition::kProceed) co_return Next::kNextJob;

  auto sender = co_await sender_policy_applied(services, job.id);
  if (!sender) co_return std::unexpected(sender.error());
  if (*sender) {
    services.notify_changed();
    co_return Next::kNextJob;
  }

  auto source = co_await db_jobs::source_by_id(services.db, job.source_id);
  if (!source) co_return std::unexpected(source.error());
  if (!*source || !(*source)->enabled) co_return Next::kNextJob;

  if ((*source)->kind != domain::model::SourceKind::notification && backlog_pending && job.kind == JobKind::event &&
      job.summary_retry.attempts == 0 && job.wait_reason != db_jobs::kSummaryRetryRequestedReason) {
    auto through = co_await backlog_lets_through(services, job, **source);
    if (!through) co_return std::unexpected(through.error());
    if (!*through) {
      found.unsettled = true;  // the hold follows the runtime state and the hour
      co_return Next::kNextJob;
    }
  }

  if (job.kind == JobKind::briefing) {
    auto valid = co_await storage::db_briefings::validate_briefing(services.db, job.id);
    if (!valid) co_return std::unexpected(valid.error());
    if (!*valid) co_return Next::kNextJob;
  }

  now = services.clock().now_ms();
  if (job.expires_at && *job.expires_at <= now) {
    auto expired = co_await db_jobs::expire_job(services.db, job.id);
    if (!expired) co_return std::unexpected(expired.error());
    co_return Next::kNextJob;
  }

  if (domain::model::has_fixed_text(job.kind)) {
    co_await store_job_change(services.db, job.id, std::string(kLanguageChangedText));
    co_return Next::kNextJob;
  }
  if (job.kind != JobKind::briefing && !(*source)->summary_enabled) {
    co_await store_job_change(services.db, job.id, std::string(kSummaryOffText));
    co_return Next::kNextJob;
  }

  if (refusal) {
    // Left waiting with the reason until the configuration changes, its tries untouched.
    parks.ids.push_back(job.id);
    co_return Next::kNextJob;
  }

  auto permit = services.permits->summary->try_acquire();
  if (!permit) {
    found.unsettled = true;  // a permit comes back without a change of rows
    co_return Next::kEndPass;
  }

  now = services.clock().now_ms();
  auto claim = co_await db_jobs::claim_summary_attempt(services.db, job.id, job.event_ids, now, timing.lease_ms);
  if (!claim) co_return std::unexpected(claim.error());
  if (!*claim) co_return Next::kNextJob;  // the permit goes back here

  auto sources = co_await db_jobs::summary_sources(services.db, job);
  if (!sources) {
    auto retried = co_await give_up_with_retry(services, **claim, sources.error().message(), now);
    if (!retried) co_return std::unexpected(retried.error());
    co_return Next::kNextJob;
  }
  std::vector<domain::model::EventRecord> events;
  for (auto& event : sources->first) {
    if (!event.handled) events.push_back(std::move(event));
  }
  if (events.empty()) {
    auto retried = co_await give_up_with_retry(services, **claim, kNoSourceMessageText, now);
    if (!retried) co_return std::unexpected(retried.error());
    co_return Next::kNextJob;
  }

  services.notify_changed();
  AttemptTicket ticket{services, std::move(*permit), std::move(**claim), job.source_id,
                       job.kind, std::move(events),  sources->second,    timing};
  services.tasks->spawn(run_summary_attempt(std::move(ticket)));
  co_return Next::kNextJob;
}

// The page's jobs in order, up to the end of the pass. The parks they call
// for are written once the page is walked, or before a failed visit ends
// the pass, so that what came before it stays.
boost::asio::awaitable<Result<Next>> walk_page(const SummaryServices& services, const std::vector<Job>& jobs,
                                               bool backlog_pending, const std::optional<std::string>& refusal,
                                               const SummaryTiming& timing, PassFindings& found) {
  PageParks parks{refusal, {}};
  Next next = Next::kNextJob;
  for (const Job& job : jobs) {
    auto visited = co_await visit_job(services, job, backlog_pending, parks, timing, found);
    if (!visited) {
      auto parked = co_await park_gathered(services, parks);
      storage::discard_result("park_summary_jobs", parked);
      co_return std::unexpected(visited.error());
    }
    next = *visited;
    if (next == Next::kEndPass) break;
  }
  auto parked = co_await park_gathered(services, parks);
  if (!parked) co_return std::unexpected(parked.error());
  co_return next;
}

}  // namespace

boost::asio::awaitable<Result<void>> summary_step(SummaryServices services, SummaryTiming timing) {
  PassFindings found;
  co_return co_await summary_step(std::move(services), timing, found);
}

boost::asio::awaitable<Result<void>> summary_step(SummaryServices services, SummaryTiming timing,
                                                  PassFindings& found) {
  SummaryMemory memory;
  co_return co_await summary_step(std::move(services), timing, found, memory);
}

boost::asio::awaitable<Result<void>> summary_step(SummaryServices services, SummaryTiming timing,
                                                  PassFindings& found, SummaryMemory& memory) {
  auto swept = co_await db_jobs::sweep_summary_retries(services.db);
  if (!swept) co_return std::unexpected(swept.error());
  if (*swept) services.notify_changed();
  auto settled = co_await db_jobs::expire_mail_reloads(services.db, services.clock().now_ms());
  if (!settled) co_return std::unexpected(settled.error());
  if (auto merged = co_await merge_due_batch(services, services.clock().now_ms()); !merged) {
    co_return std::unexpected(merged.error());
  }

  auto refusal = co_await service_refusal(services);
  if (!refusal) co_return std::unexpected(refusal.error());
  if (!*refusal) {
    // The configuration serves again: what it left waiting is due now.
    auto unparked = co_await db_jobs::unpark_summary_jobs(services.db);
    if (!unparked) co_return std::unexpected(unparked.error());
    if (*unparked > 0) services.notify_changed();
    memory.parked_reason.reset();
  } else if (memory.parked_reason != *refusal) {
    // The jobs it left waiting say why they wait now, not why they first did.
    auto reasoned = co_await db_jobs::reason_parked_summary_jobs(services.db, **refusal);
    if (!reasoned) co_return std::unexpected(reasoned.error());
    if (*reasoned > 0) services.notify_changed();
    memory.parked_reason = *refusal;
  }

  auto backlog = co_await storage::db::is_backlog_pending(services.db);
  if (!backlog) co_return std::unexpected(backlog.error());
  // Only the due jobs are read, a page at a time, until the pass ends; the
  // others come due at their ready time.
  std::optional<db_jobs::SummaryWalkPlace> place;
  for (bool walking = true; walking;) {
    auto page = co_await db_jobs::due_summary_jobs(services.db, place, kWalkPage);
    if (!page) co_return std::unexpected(page.error());
    auto next = co_await walk_page(services, page->jobs, *backlog, *refusal, timing, found);
    if (!next) co_return std::unexpected(next.error());
    place = std::move(page->next);
    if (!place || *next == Next::kEndPass) walking = false;
  }
  auto next_ready = co_await db_jobs::next_summary_ready(services.db, services.clock().now_ms());
  if (!next_ready) co_return std::unexpected(next_ready.error());
  if (*next_ready) found.due_at(**next_ready);
  co_return Result<void>();
}

namespace {

using SettingsWrites = runtime::WatchReceiver<domain::model::ServerSettings>;

std::optional<storage::ReadMemo::FileStamp> file_stamp(const SummaryServices& services) {
  if (!services.file_state) return std::nullopt;
  return services.file_state->stamp();
}

// A quiet worker's state: what the pass after which it went quiet saw, and
// when it next looks whether another connection committed.
struct QuietSummary {
  QuietPasses rows;
  std::optional<storage::ReadMemo::FileStamp> file;

  bool hold(const SummaryServices& services) const {
    return rows.changes == services.db.change_count() &&
           (!rows.until_ms || services.clock().now_ms() < *rows.until_ms) && file && file == file_stamp(services);
  }
};

boost::asio::awaitable<std::optional<QuietSummary>> quiet_after_pass(const SummaryServices& services,
                                                                     std::uint64_t changes,
                                                                     std::optional<storage::ReadMemo::FileStamp> file,
                                                                     const PassFindings& found) {
  if (found.unsettled || !file) co_return std::nullopt;
  const std::int64_t now = services.clock().now_ms();
  auto until = co_await db_jobs::summary_quiet_until(services.db, now);
  if (!until) co_return std::nullopt;
  std::optional<std::int64_t> first = *until;
  if (found.due_ms) first = first ? std::min(*first, *found.due_ms) : *found.due_ms;
  if (first && *first <= now) co_return std::nullopt;
  co_return QuietSummary{QuietPasses{changes, first, services.clock().steady_now() + kQuietAtMost}, std::move(file)};
}

// While quiet, nothing is looked at until a row changes, the settings are
// written, the first moment a left job comes due or the next look at the
// file; the pass then comes on the shared beat. True when the settings were
// written since `settings` last looked.
boost::asio::awaitable<bool> wait_while_quiet(const SummaryServices& services, const QuietSummary& quiet,
                                              const SettingsWrites& settings) {
  using namespace boost::asio::experimental::awaitable_operators;
  const runtime::Clock& clock = services.clock();
  runtime::Clock::SteadyTime by = quiet.rows.full_pass_by;
  if (quiet.rows.until_ms) {
    by = std::min(by, clock.steady_now() + std::chrono::milliseconds(std::max<std::int64_t>(
                                               0, *quiet.rows.until_ms - clock.now_ms())));
  }
  // Named locals: g++ 12 may destroy a temporary of a co_await expression twice.
  SettingsWrites written = settings;
  auto changed = services.db.wait_for_change(quiet.rows.changes, by);
  auto settings_written = written.changed();
  const auto first = co_await (std::move(changed) || std::move(settings_written));
  co_return first.index() == 1;
}

}  // namespace

bool QuietPasses::hold(std::uint64_t changes_now, std::int64_t now_ms,
                       std::chrono::steady_clock::time_point steady_now) const {
  return changes_now == changes && (!until_ms || now_ms < *until_ms) && steady_now < full_pass_by;
}

boost::asio::awaitable<void> run_summary_scheduler(SummaryServices services, SummaryTiming timing) {
  SettingsWrites settings = services.settings->server_settings_writes.receiver;
  std::optional<QuietSummary> quiet;
  SummaryMemory memory;
  for (;;) {
    if (quiet && quiet->hold(services)) {
      // Nothing moved since the quiet pass: look again at the next bound.
      quiet->rows.full_pass_by = services.clock().steady_now() + kQuietAtMost;
    } else {
      // Read before the pass: a change while it runs brings a full pass next time.
      (void)settings.borrow();
      auto file = file_stamp(services);
      const std::uint64_t changes = services.db.change_count();
      PassFindings found;
      auto passed = co_await summary_step(services, timing, found, memory);
      if (!passed) {
        platform::log(platform::LogLevel::warn, kSummaryTarget,
                      worker_failure_line("SUMMARY_FAILED", passed.error().message()));
      }
      quiet.reset();
      if (passed) quiet = co_await quiet_after_pass(services, changes, std::move(file), found);
    }
    if (quiet && co_await wait_while_quiet(services, *quiet, settings)) quiet.reset();
    co_await services.clock().wait_until(runtime::next_beat(services.clock().steady_now(), timing.pass_pause));
  }
}

}  // namespace vurn::app::scheduler
