#include "app/scheduler/delivery.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "app/scheduler/active_playback.h"
#include "app/scheduler/captions.h"
#include "app/scheduler/delivery_gate.h"
#include "app/scheduler/speech_start.h"
#include "domain/json/value.h"
#include "domain/model/job.h"
#include "domain/model/source.h"
#include "platform/caption_popup.h"
#include "platform/log/log.h"
#include "platform/system_state.h"
#include "runtime/timer.h"
#include "storage/stores/briefings/backlog.h"
#include "storage/stores/briefings/return_briefing.h"
#include "storage/stores/jobs/delivery_job.h"
#include "storage/stores/jobs/ready_queue.h"
#include "storage/stores/jobs/transitions.h"
#include "storage/stores/meta/service_markers.h"
#include "storage/stores/notifications/policy.h"
#include "storage/stores/playback/replays.h"
#include "storage/stores/reminders/occurrences.h"

namespace vurn::app::scheduler {
namespace {

namespace db_jobs = storage::db_jobs;
using domain::model::CaptionMode;
using domain::model::Job;
using domain::model::JobKind;
using domain::model::JobStatus;
using domain::model::Priority;
using domain::model::Settings;
using domain::model::Source;

constexpr auto kRefreshTimeout = std::chrono::seconds(60);
constexpr std::int64_t kShortestWaitMs = 100;
constexpr std::int64_t kLongestWaitMs = 5000;
constexpr std::int64_t kBusyWaitMs = 250;

// Urgent first, then oldest; the job the user asked for ahead of all.
void order_candidates(std::vector<Job>& jobs, const std::optional<std::string>& play_request) {
  std::stable_sort(jobs.begin(), jobs.end(), [](const Job& a, const Job& b) {
    const bool a_urgent = a.priority == Priority::urgent;
    const bool b_urgent = b.priority == Priority::urgent;
    if (a_urgent != b_urgent) return a_urgent;
    return a.created_at < b.created_at;
  });
  if (!play_request) return;
  auto asked = std::find_if(jobs.begin(), jobs.end(), [&](const Job& j) { return j.id == *play_request; });
  if (asked != jobs.end()) std::rotate(jobs.begin(), asked, asked + 1);
}

// Whether a job's language and arrangement fit the settings in force.
bool language_matches(const Settings& settings, const Job& job, const Source& source) {
  if (!language_checked(job)) return true;
  if (job.kind == JobKind::event && source.kind == domain::model::SourceKind::mail && job.mail_presentations.empty()) {
    return false;
  }
  return job_language_matches(settings, job);
}

// Entries of the refresh round that did not answer within the time.
void close_hung_refresh(core::DeliveryState& state, std::int64_t now_ms, core::Instant steady_now) {
  core::RefreshRound& refresh = state.refresh;
  if (!refresh.running || !refresh.started_at) return;
  if (steady_now - *refresh.started_at < kRefreshTimeout) return;
  for (const std::string& key : refresh.pending) refresh.results[key] = kRefreshTimedOutText;
  refresh.pending.clear();
  refresh.completed_at = now_ms;
  refresh.running = false;
}

bool delivery_allowed(const Settings& settings, const core::DeliveryState& state, const GateTime& now) {
  if (!delivery_block_reason(settings, state, false, now)) return true;
  if (settings.caption_mode == CaptionMode::only && caption_fallback_reason(settings, state, false, now)) return true;
  return state.check_requested && !state.muted && !state.paused && !state.presence.locked &&
         !state.presence.output_muted && settings.speech.volume > 0.0F;
}

// Steps that settle the pass at once.
struct Housekeeping {
  Settings settings;
  bool changed = false;
};

boost::asio::awaitable<Result<Housekeeping>> housekeeping(const DeliveryServices& services,
                                                          const playback::ActionContext& context) {
  Housekeeping out;
  const std::int64_t now = context.now_ms();
  auto emitted = co_await storage::db_reminders::emit_due_reminders(services.db, now);
  if (!emitted) co_return std::unexpected(emitted.error());
  if (*emitted) {
    services.notify_changed();
    out.changed = true;
  }
  auto before = co_await services.settings.copy();
  if (!before) co_return std::unexpected(before.error());
  if (before->muted_until && now >= *before->muted_until) {
    domain::json::Object patch;
    patch.emplace("muted_until", domain::json::Value());
    auto lifted = co_await services.set_mute_state(domain::json::Value(std::move(patch)));
    if (!lifted) co_return std::unexpected(lifted.error());
    out.changed = true;
  }
  auto settings = co_await services.settings.copy();
  if (!settings) co_return std::unexpected(settings.error());
  out.settings = std::move(*settings);
  const bool output_muted = context.system_state->output_muted();

  auto state = co_await services.delivery.lock();
  if (!state) co_return std::unexpected(state.error());
  (*state)->presence.output_muted = output_muted;
  close_hung_refresh(**state, now, services.clock().steady_now());
  const bool open = delivery_allowed(out.settings, **state, GateTime::at(now));
  if (open) {
    (*state)->delivery_open = true;
  } else if ((*state)->delivery_open != false) {
    (*state)->delivery_open = false;
    auto marked = co_await storage::db::mark_backlog_pending(services.db);
    if (!marked) co_return std::unexpected(marked.error());
  }
  if (open && !(*state)->refresh.running && !(*state)->play_request) {
    auto pending = co_await storage::db::is_backlog_pending(services.db);
    if (!pending) co_return std::unexpected(pending.error());
    if (*pending) {
      auto built = co_await storage::db_briefings::build_backlog_briefing(services.db);
      if (!built) co_return std::unexpected(built.error());
    }
  }
  if (open && (*state)->check_requested && !(*state)->refresh.running) {
    auto queued = co_await db_jobs::queued_jobs(services.db);
    if (!queued) co_return std::unexpected(queued.error());
    (*state)->released_jobs.clear();
    for (const Job& job : *queued) (*state)->released_jobs.insert(job.id);
    (*state)->check_requested = false;
  }
  co_return out;
}

enum class Outcome { next, delivered };

// Shows the job as a caption with `notice`; a job not shown waits with `wait_text`.
boost::asio::awaitable<Result<Outcome>> caption_or_wait(const DeliveryServices& services, const Settings& settings,
                                                        const Job& job, std::optional<std::string> notice,
                                                        std::string wait_text) {
  if (notice) {
    auto shown = co_await deliver_caption(std::move(notice), services, settings, job);
    if (!shown) co_return std::unexpected(shown.error());
    if (*shown) co_return Outcome::delivered;
  }
  co_await store_job_change(services.db, job.id, std::move(wait_text));
  co_return Outcome::next;
}

// The checks and the delivery of one candidate.
boost::asio::awaitable<Result<Outcome>> try_candidate(const DeliveryServices& services, const Settings& settings,
                                                      const Job& job, bool backlog_pending, bool timeline_pending,
                                                      const playback::ActionContext& context) {
  const std::int64_t now = context.now_ms();
  const GateTime gate = GateTime::at(now);
  auto may_stay = co_await storage::db_playback::replay_source_job(services.db, job);
  if (!may_stay) co_return std::unexpected(may_stay.error());
  if (!*may_stay) {
    auto cancelled = co_await db_jobs::cancel_delivery_job(services.db, job.id);
    if (!cancelled) co_return std::unexpected(cancelled.error());
    co_return Outcome::next;
  }
  if (job.status != JobStatus::queued || job.handled || job.ready_at > now) co_return Outcome::next;
  if (job.kind == JobKind::briefing) {
    auto current = co_await storage::db_briefings::validate_briefing(services.db, job.id);
    if (!current) co_return std::unexpected(current.error());
    if (!*current) co_return Outcome::next;
  }
  if (job.expires_at && now >= *job.expires_at) {
    auto expired = co_await db_jobs::expire_job(services.db, job.id);
    if (!expired) co_return std::unexpected(expired.error());
    co_return Outcome::next;
  }
  // A source that cannot be loaded leaves its jobs waiting; it never fails the pass.
  auto loaded = co_await db_jobs::source_by_id(services.db, job.source_id);
  if (!loaded || !*loaded || !(*loaded)->enabled) co_return Outcome::next;
  Source source = std::move(**loaded);
  if (job.kind == JobKind::event && (backlog_pending || (timeline_pending && job.priority != Priority::urgent))) {
    auto state = co_await services.delivery.lock();
    if (!state) co_return std::unexpected(state.error());
    if (!delivery_override(settings, **state, job, source.config, gate)) co_return Outcome::next;
  }
  if (!source.may_speak_kind(job.kind)) {
    co_await store_job_change(services.db, job.id, std::string(kArrangingOffText));
    co_return Outcome::next;
  }
  if (!language_matches(settings, job, source)) {
    if (domain::model::has_fixed_text(job.kind)) {
      co_await store_job_change(services.db, job.id, std::string(kOtherLanguageText));
    } else {
      auto sent_back = co_await db_jobs::request_resummary(services.db, job.id);
      if (!sent_back) co_return std::unexpected(sent_back.error());
    }
    co_return Outcome::next;
  }

  std::string fingerprint = co_await core::speech_fingerprint(services.providers());
  auto state = co_await services.delivery.lock();
  if (!state) co_return std::unexpected(state.error());
  auto policy = co_await storage::db_notifications::notification_policy_for(services.db, job);
  if (!policy) co_return std::unexpected(policy.error());
  if (!*policy) {
    state->unlock();
    auto rewritten =
        co_await storage::db_notifications::apply_sender_policy(services.db, job.id, settings.output_language);
    if (!rewritten) co_return std::unexpected(rewritten.error());
    if (*rewritten) {
      services.notify_changed();
    } else {
      co_await store_job_change(services.db, job.id, std::string(kSenderOnlyText));
    }
    co_return Outcome::next;
  }
  if (settings.caption_mode == CaptionMode::only || job.caption_only) {
    Reason blocked = caption_block_reason(settings, **state, job, gate);
    state->unlock();
    if (blocked) {
      co_await store_job_change(services.db, job.id, std::move(*blocked));
      co_return Outcome::next;
    }
    co_return co_await caption_or_wait(services, settings, job, std::string(kCaptionOnlyNotice),
                                       kCaptionUnavailableText);
  }
  const auto& billing_block = (*state)->tts_billing_blocked;
  const bool billing = billing_block && billing_block->credential_signature == fingerprint;
  if (Reason hold = delivery_hold_reason(settings, **state, job, source.config, gate)) {
    Reason notice = caption_fallback_reason(settings, **state, billing, gate);
    state->unlock();
    co_return co_await caption_or_wait(services, settings, job, std::move(notice), std::move(*hold));
  }
  if (billing) {
    std::string message = billing_block->message;
    Reason notice = caption_fallback_reason(settings, **state, true, gate);
    state->unlock();
    co_return co_await caption_or_wait(services, settings, job, std::move(notice), std::move(message));
  }
  auto started = co_await start_job_speech(services, std::move(*state), settings, job, std::move(source),
                                           std::move(fingerprint), context);
  if (!started) co_return std::unexpected(started.error());
  co_return *started ? Outcome::delivered : Outcome::next;
}

}  // namespace

bool caption_finished() { return platform::caption_finished(); }

boost::asio::awaitable<Result<bool>> delivery_step(const DeliveryServices& services, playback::ActionContext context) {
  auto kept = co_await housekeeping(services, context);
  if (!kept) co_return std::unexpected(kept.error());
  const Settings& settings = kept->settings;

  std::optional<std::string> current;
  std::uint64_t revision = 0;
  {
    auto state = co_await services.delivery.lock();
    if (!state) co_return std::unexpected(state.error());
    current = (*state)->player.job_id;
    revision = (*state)->state_revision;
  }
  if (current) {
    auto done = co_await deliver_active_job(services, *current, settings, revision, context);
    if (!done) co_return std::unexpected(done.error());
    co_return true;
  }
  if (caption_finished()) co_return false;

  // Jobs still waiting for their summary stay out of the walk: it has nothing
  // to do with them until their rows change.
  auto queued = co_await db_jobs::queued_jobs(services.db, db_jobs::QueueScope::kDeliveryWalk);
  if (!queued) co_return std::unexpected(queued.error());
  std::vector<Job> candidates = std::move(*queued);
  {
    auto state = co_await services.delivery.lock();
    if (!state) co_return std::unexpected(state.error());
    order_candidates(candidates, (*state)->play_request);
  }
  if (candidates.empty()) co_return kept->changed;  // the two flags below serve only the walk
  auto backlog = co_await storage::db::is_backlog_pending(services.db);
  if (!backlog) co_return std::unexpected(backlog.error());
  auto timeline = co_await storage::db_briefings::timeline_briefing_pending(services.db);
  if (!timeline) co_return std::unexpected(timeline.error());

  for (const Job& job : candidates) {
    auto outcome = co_await try_candidate(services, settings, job, *backlog, *timeline, context);
    if (!outcome) co_return std::unexpected(outcome.error());
    if (*outcome == Outcome::delivered) co_return true;
  }
  co_return kept->changed;
}

std::chrono::milliseconds delivery_wait(std::optional<std::int64_t> next_wake, std::optional<std::int64_t> muted_until,
                                        std::int64_t now_ms, bool more) {
  if (muted_until && *muted_until > now_ms) next_wake = next_wake ? std::min(*next_wake, *muted_until) : *muted_until;
  if (!next_wake) return std::chrono::milliseconds(kLongestWaitMs);
  if (*next_wake > now_ms) {
    return std::chrono::milliseconds(std::clamp(*next_wake - now_ms, kShortestWaitMs, kLongestWaitMs));
  }
  return std::chrono::milliseconds(more ? kBusyWaitMs : kLongestWaitMs);
}

namespace {

// How long the worker sleeps after a pass.
boost::asio::awaitable<std::chrono::milliseconds> next_wait(const DeliveryServices& services,
                                                            const playback::ActionContext& context, bool more,
                                                            std::chrono::milliseconds busy_poll) {
  {
    auto state = co_await services.delivery.lock();
    if (state && ((*state)->player.job_id || (*state)->caption_job)) co_return busy_poll;
  }
  const std::int64_t now = std::max<std::int64_t>(context.now_ms(), 0);
  std::optional<std::int64_t> wake;
  auto queried = co_await db_jobs::next_delivery_wake(services.db);
  if (queried) {
    wake = *queried;
  } else {
    platform::log(platform::LogLevel::warn, kDeliveryLogTarget,
                  worker_failure_line("DELIVERY_WAKE_QUERY_FAILED", queried.error().message()));
  }
  auto settings = co_await services.settings.copy();
  co_return delivery_wait(wake, settings ? settings->muted_until : std::nullopt, now, more);
}

}  // namespace

boost::asio::awaitable<void> run_delivery(DeliveryServices services, playback::ActionContext context,
                                          std::chrono::milliseconds busy_poll) {
  while (!services.is_stopping()) {
    bool more = false;
    auto step = co_await delivery_step(services, context);
    if (step) {
      more = *step;
    } else {
      platform::log(platform::LogLevel::warn, kDeliveryLogTarget,
                    worker_failure_line("DELIVERY_FAILED", step.error().message()));
    }
    const auto wait = co_await next_wait(services, context, more, busy_poll);
    // The longest wait (nothing due) ends on the workers' grid.
    const auto now = services.clock().steady_now();
    co_await services.delivery.wake.wait_until(services.clock(),
                                               wait >= std::chrono::milliseconds(kLongestWaitMs)
                                                   ? runtime::beat_by(now, now + wait, runtime::kWorkerGrid)
                                                   : now + wait);
  }
}

boost::asio::awaitable<void> run_delivery(DeliveryServices services) {
  auto context = playback::ActionContext::native(services.db.clock());
  co_await run_delivery(std::move(services), std::move(context));
}

}  // namespace vurn::app::scheduler
