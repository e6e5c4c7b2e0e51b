#include "app/scheduler/delivery.h"

#include <algorithm>
#include <utility>
#include <vector>

#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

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
#include "storage/stores/sources/reads.h"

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
// The part of a pass a long return briefing's build takes.
constexpr std::chrono::milliseconds kBacklogSlice{30};
// The candidates a pass looks at before it lets the runtime's other tasks in.
constexpr std::size_t kCandidatesPerTurn = 64;

using db_jobs::WalkJob;

// Urgent first, then oldest (as the queue gives equal times); the job the
// user asked for ahead of all.
void order_candidates(std::vector<const WalkJob*>& jobs, const std::optional<std::string>& play_request) {
  std::sort(jobs.begin(), jobs.end(), [](const WalkJob* a, const WalkJob* b) {
    const bool a_urgent = a->job->priority == Priority::urgent;
    const bool b_urgent = b->job->priority == Priority::urgent;
    if (a_urgent != b_urgent) return a_urgent;
    return a->place < b->place;
  });
  if (!play_request) return;
  auto asked = std::find_if(jobs.begin(), jobs.end(), [&](const WalkJob* j) { return j->job->id == *play_request; });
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
                                                          const playback::ActionContext& context, HeldJobs& held) {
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
  const bool closing = !open && (*state)->delivery_open != false;
  (*state)->delivery_open = open;
  const bool may_build = open && !(*state)->refresh.running && !(*state)->play_request;
  // The backlog's mark and the return briefing are written without the
  // delivery state: what the window, the requests and the other workers
  // read waits for none of it.
  state->unlock();
  if (closing) {
    auto marked = co_await storage::db::mark_backlog_pending(services.db);
    if (!marked) co_return std::unexpected(marked.error());
  }
  if (may_build) {
    bool pending = held.backlog_build != nullptr;
    if (!pending) {
      auto marked = co_await storage::db::is_backlog_pending(services.db);
      if (!marked) co_return std::unexpected(marked.error());
      pending = *marked;
    }
    // A long build goes on in the passes after this one, which meanwhile
    // deliver what does not wait for it.
    if (pending) {
      auto built = co_await storage::db_briefings::continue_backlog_briefing(services.db, held.backlog_build,
                                                                             kBacklogSlice);
      if (!built) co_return std::unexpected(built.error());
      held.building = !*built;
    }
  }
  if (!open) co_return out;
  auto again = co_await services.delivery.lock();
  if (!again) co_return std::unexpected(again.error());
  if ((*again)->check_requested && !(*again)->refresh.running) {
    auto queued = co_await db_jobs::queued_jobs(services.db);
    if (!queued) co_return std::unexpected(queued.error());
    (*again)->released_jobs.clear();
    for (const Job& job : *queued) (*again)->released_jobs.insert(job.id);
    (*again)->check_requested = false;
  }
  co_return out;
}

// What became of a candidate: passed over, held for a reason that only a
// change of its row or of the hold basis (or a moment) can end, or delivered.
enum class Outcome { next, held, delivered };

// Shows the job as a caption with `notice`; a job not shown waits with `wait_text`.
boost::asio::awaitable<Result<Outcome>> caption_or_wait(const DeliveryServices& services, const Settings& settings,
                                                        const Job& job, std::optional<std::string> notice,
                                                        std::string wait_text) {
  const bool tried_caption = notice.has_value();
  if (notice) {
    auto shown = co_await deliver_caption(std::move(notice), services, settings, job);
    if (!shown) co_return std::unexpected(shown.error());
    if (*shown) co_return Outcome::delivered;
  }
  co_await store_job_change(services.db, job.id, std::move(wait_text));
  // A caption window that failed may come back without a change being told.
  co_return tried_caption ? Outcome::next : Outcome::held;
}

// Waiting and due: a candidate that is not is passed over.
bool waiting_and_due(const Job& job, std::int64_t now) {
  return job.status == JobStatus::queued && !job.handled && job.ready_at <= now;
}

// The source the pass's basis read for the job; none when it is not listed.
const Source* listed_source(const std::vector<Source>& sources, const std::string& id) {
  auto listed = std::ranges::find(sources, id, &Source::id);
  return listed == sources.end() ? nullptr : &*listed;
}

// An event waits for the return briefing (a non-urgent one for the
// timeline's too) unless the gate lets it through.
bool briefing_may_hold(const Job& job, bool backlog_pending, bool timeline_pending) {
  return job.kind == JobKind::event && (backlog_pending || (timeline_pending && job.priority != Priority::urgent));
}

// What the pass's reading settles of a candidate with no step of its own:
// the outcome of one not waiting or not due, or of a disabled source; for
// an event a briefing may hold, its source, for the delivery state's word.
// Nothing for the others (a replay, a briefing, an expiry, an unlisted
// source, one that goes on towards delivery): try_candidate takes them, to
// the same decision.
struct InPlace {
  std::optional<Outcome> outcome;
  const Source* briefing_source = nullptr;
};

InPlace in_place(const std::vector<Source>& sources, const Job& job, bool backlog_pending, bool timeline_pending,
                 std::int64_t now) {
  if (job.replay_of) return {};
  if (!waiting_and_due(job, now)) return {Outcome::next};
  if (job.kind == JobKind::briefing || (job.expires_at && now >= *job.expires_at)) return {};
  const Source* source = listed_source(sources, job.source_id);
  if (source == nullptr) return {};
  if (!source->enabled) return {Outcome::held};
  if (briefing_may_hold(job, backlog_pending, timeline_pending)) return {std::nullopt, source};
  return {};
}

// The checks and the delivery of one candidate at `now`.
boost::asio::awaitable<Result<Outcome>> try_candidate(const DeliveryServices& services, const Settings& settings,
                                                      const std::vector<Source>& sources, const Job& job,
                                                      bool backlog_pending, bool timeline_pending, std::int64_t now,
                                                      const playback::ActionContext& context) {
  const GateTime gate = GateTime::at(now);
  // Urgent, as the walk's read: the candidate heard next waits on the reads
  // and writes of every candidate before it in the walk.
  const storage::Database urgent = services.db.urgent();
  if (job.replay_of) {
    auto may_stay = co_await storage::db_playback::replay_source_job(urgent, job);
    if (!may_stay) co_return std::unexpected(may_stay.error());
    if (!*may_stay) {
      auto cancelled = co_await db_jobs::cancel_delivery_job(urgent, job.id);
      if (!cancelled) co_return std::unexpected(cancelled.error());
      co_return Outcome::next;
    }
  }
  if (!waiting_and_due(job, now)) co_return Outcome::next;
  if (job.kind == JobKind::briefing) {
    auto current = co_await storage::db_briefings::validate_briefing(urgent, job.id);
    if (!current) co_return std::unexpected(current.error());
    if (!*current) co_return Outcome::next;
  }
  if (job.expires_at && now >= *job.expires_at) {
    auto expired = co_await db_jobs::expire_job(urgent, job.id);
    if (!expired) co_return std::unexpected(expired.error());
    co_return Outcome::next;
  }
  // The pass's sources are those its basis read; one it does not hold is
  // looked up. A source that cannot be loaded leaves its jobs waiting; it
  // never fails the pass.
  std::optional<Source> found;
  if (const Source* listed = listed_source(sources, job.source_id)) {
    found = *listed;
  } else {
    auto loaded = co_await db_jobs::source_by_id(urgent, job.source_id);
    if (!loaded) co_return Outcome::next;
    found = std::move(*loaded);
  }
  if (!found || !found->enabled) co_return Outcome::held;
  Source source = std::move(*found);
  if (briefing_may_hold(job, backlog_pending, timeline_pending)) {
    auto state = co_await services.delivery.lock();
    if (!state) co_return std::unexpected(state.error());
    if (!delivery_override(settings, **state, job, source.config, gate)) co_return Outcome::held;
  }
  if (!source.may_speak_kind(job.kind)) {
    co_await store_job_change(urgent, job.id, std::string(kArrangingOffText));
    co_return Outcome::held;
  }
  if (!language_matches(settings, job, source)) {
    if (domain::model::has_fixed_text(job.kind)) {
      co_await store_job_change(urgent, job.id, std::string(kOtherLanguageText));
    } else {
      auto sent_back = co_await db_jobs::request_resummary(urgent, job.id);
      if (!sent_back) co_return std::unexpected(sent_back.error());
    }
    co_return Outcome::next;
  }

  std::string fingerprint = co_await core::speech_fingerprint(services.providers());
  auto state = co_await services.delivery.lock();
  if (!state) co_return std::unexpected(state.error());
  auto policy = co_await storage::db_notifications::notification_policy_for(urgent, job);
  if (!policy) co_return std::unexpected(policy.error());
  if (!*policy) {
    state->unlock();
    auto rewritten =
        co_await storage::db_notifications::apply_sender_policy(urgent, job.id, settings.output_language);
    if (!rewritten) co_return std::unexpected(rewritten.error());
    if (*rewritten) {
      services.notify_changed();
    } else {
      co_await store_job_change(urgent, job.id, std::string(kSenderOnlyText));
    }
    co_return Outcome::next;
  }
  if (settings.caption_mode == CaptionMode::only || job.caption_only) {
    Reason blocked = caption_block_reason(settings, **state, job, gate);
    state->unlock();
    if (blocked) {
      co_await store_job_change(urgent, job.id, std::move(*blocked));
      co_return Outcome::held;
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

// The basis on which this pass's candidates are held; the sources are read
// once for it, on the pass's urgent handle `db`.
boost::asio::awaitable<Result<HoldBasis>> hold_basis(const DeliveryServices& services, const storage::Database& db,
                                                     const Settings& settings, bool backlog, bool timeline,
                                                     std::int64_t now) {
  HoldBasis basis;
  auto sources = co_await storage::db_sources::list_sources(db);
  if (!sources) co_return std::unexpected(sources.error());
  basis.sources = std::move(*sources);
  basis.fingerprint = co_await core::speech_fingerprint(services.providers());
  basis.settings = settings;
  const GateTime gate = GateTime::at(now);
  basis.quiet_hours = in_quiet_hours(settings, gate);
  basis.temporary_mute = settings.muted_until && now < *settings.muted_until;
  basis.backlog_pending = backlog;
  basis.timeline_pending = timeline;
  auto state = co_await services.delivery.lock();
  if (!state) co_return std::unexpected(state.error());
  const core::DeliveryState& d = **state;
  basis.presence = d.presence;
  basis.presence.idle_seconds = 0;
  basis.stopping = d.stopping;
  basis.muted = d.muted;
  basis.paused = d.paused;
  basis.play_request = d.play_request;
  basis.released_jobs = d.released_jobs;
  if (d.tts_billing_blocked) {
    basis.billing_block = d.tts_billing_blocked->credential_signature + '\n' + d.tts_billing_blocked->message;
  }
  co_return basis;
}

// Whether a held job may be kept as held: replays follow their original's
// row and briefings their members', which the job's own row does not show.
bool keeps_as_held(const Job& job) { return !job.replay_of && job.kind != JobKind::briefing; }

// The next moment the clock alone may change what the basis holds: the end
// of a temporary mute, and the next minute while quiet hours are kept.
std::optional<std::int64_t> basis_moment(const Settings& settings, std::int64_t now) {
  std::optional<std::int64_t> at;
  if (settings.muted_until && *settings.muted_until > now) at = *settings.muted_until;
  if (settings.quiet_schedule_enabled && settings.quiet_start != settings.quiet_end) {
    const std::int64_t minute = (now / 60000 + 1) * 60000;
    at = at ? std::min(*at, minute) : minute;
  }
  return at;
}

// The job is looked at again by the next pass.
void release(HeldJobs& held, const std::string& id) {
  if (held.held.erase(id) == 0) return;
  const Job& job = *held.walk.at(id).job;
  if (job.expires_at) {
    auto [from, to] = held.expiries.equal_range(*job.expires_at);
    for (auto it = from; it != to; ++it) {
      if (it->second == id) {
        held.expiries.erase(it);
        break;
      }
    }
  }
  held.open.insert(id);
}

void release_all(HeldJobs& held) {
  held.open.insert(held.held.begin(), held.held.end());
  held.held.clear();
  held.expiries.clear();
}

void hold(HeldJobs& held, const Job& job) {
  held.open.erase(job.id);
  held.held.insert(job.id);
  if (job.expires_at) held.expiries.emplace(*job.expires_at, job.id);
}

// Whether a job read again is the one kept: the same record, or one equal.
bool same_job(const Job& kept, const Job& read) { return &kept == &read || kept == read; }

// What the store read of the walk since the last pass: a job that came or
// changed is looked at again; one that came back as it was stays held.
void take_walk_changes(HeldJobs& held, db_jobs::WalkChanges changes) {
  held.cursor = changes.cursor;
  if (changes.whole) {
    held.walk.clear();
    held.held.clear();
    held.expiries.clear();
    held.open.clear();
  }
  for (const std::string& id : changes.gone) {
    release(held, id);
    held.open.erase(id);
    held.walk.erase(id);
  }
  for (WalkJob& read : changes.jobs) {
    const std::string id = read.job->id;
    auto was = held.walk.find(id);
    if (was == held.walk.end()) {
      held.walk.emplace(id, std::move(read));
      held.open.insert(id);
      continue;
    }
    if (was->second.place == read.place && same_job(*was->second.job, *read.job)) continue;
    release(held, id);
    was->second = std::move(read);
  }
}

// The earlier of a moment and `at`.
void note(std::optional<std::int64_t>& moment, std::int64_t at) { moment = moment ? std::min(*moment, at) : at; }

// A pass's walk over its candidates: what it read for them, and what it
// finds (the first moment that may release one, whether all are held).
struct Walk {
  std::int64_t now = 0;
  bool backlog_pending = false;
  bool timeline_pending = false;
  std::optional<std::int64_t> moment;
  bool settled = true;
};

// try_candidate on the candidate whole: a lean one is read whole first, and
// passed over when the walk now leaves it out.
boost::asio::awaitable<Result<Outcome>> try_walk_job(const DeliveryServices& services, const Settings& settings,
                                                    const std::vector<Source>& sources, const WalkJob& candidate,
                                                    const Walk& walk, std::int64_t now,
                                                    const playback::ActionContext& context) {
  std::optional<Job> whole;
  if (candidate.lean) {
    const storage::Database urgent = services.db.urgent();
    auto read = co_await db_jobs::delivery_walk_job(urgent, candidate.job->id);
    if (!read) co_return std::unexpected(read.error());
    if (!*read) co_return Outcome::next;
    whole = std::move(*read);
  }
  co_return co_await try_candidate(services, settings, sources, whole ? *whole : *candidate.job, walk.backlog_pending,
                                   walk.timeline_pending, now, context);
}

// Takes the candidates in pick order until one is delivered (true). The
// events held for a briefing share a lock of the delivery state; every
// kCandidatesPerTurn candidates the walk lets the other tasks of the runtime
// in, so that none waits for a whole walk.
boost::asio::awaitable<Result<bool>> walk_candidates(const DeliveryServices& services,
                                                     const playback::ActionContext& context, const Settings& settings,
                                                     const std::vector<const WalkJob*>& candidates, Walk& walk,
                                                     HeldJobs& held) {
  const std::vector<Source>& sources = held.basis->sources;
  std::optional<DeliveryAccess> state;
  std::optional<GateTime> gate;  // of the last candidate's moment
  std::size_t in_turn = 0;
  for (const WalkJob* candidate : candidates) {
    if (++in_turn > kCandidatesPerTurn) {
      state.reset();
      in_turn = 1;
      co_await boost::asio::post(co_await boost::asio::this_coro::executor, boost::asio::use_awaitable);
    }
    const Job& job = *candidate->job;
    if (job.ready_at > walk.now) note(walk.moment, job.ready_at);
    const std::int64_t at = context.now_ms();
    const InPlace found = in_place(sources, job, walk.backlog_pending, walk.timeline_pending, at);
    std::optional<Outcome> outcome = found.outcome;
    if (const Source* source = found.briefing_source) {
      if (!state) {
        auto locked = co_await services.delivery.lock();
        if (!locked) co_return std::unexpected(locked.error());
        state.emplace(std::move(*locked));
      }
      if (!gate || gate->now_ms != at) gate = GateTime::at(at);
      if (!delivery_override(settings, **state, job, source->config, *gate)) outcome = Outcome::held;
    }
    if (!outcome) {
      state.reset();
      auto tried = co_await try_walk_job(services, settings, sources, *candidate, walk, at, context);
      if (!tried) co_return std::unexpected(tried.error());
      outcome = *tried;
    }
    if (*outcome == Outcome::delivered) co_return true;
    if (*outcome == Outcome::held && keeps_as_held(job) && job.ready_at <= walk.now) {
      if (job.expires_at) note(walk.moment, *job.expires_at);
      hold(held, job);
    } else if (job.ready_at <= walk.now) {
      walk.settled = false;
    }
  }
  co_return false;
}

// Whether the pass holds every queued event while a backlog is pending (see
// briefing_may_hold), so that the walk may be told before it reads them:
// nothing of the delivery state can release one (delivery_override); a
// source that lets urgent jobs through quiet hours, the walk's read looks up.
boost::asio::awaitable<Result<bool>> events_held_by_backlog(const DeliveryServices& services,
                                                            const Settings& settings, std::int64_t now) {
  auto state = co_await services.delivery.lock();
  if (!state) co_return std::unexpected(state.error());
  const core::DeliveryState& d = **state;
  co_return !d.play_request &&
      !caption_fallback_reason(settings, d, d.tts_billing_blocked.has_value(), GateTime::at(now));
}

}  // namespace

bool caption_finished() { return platform::caption_finished(); }

boost::asio::awaitable<Result<bool>> delivery_step(const DeliveryServices& services, playback::ActionContext context) {
  HeldJobs held;
  co_return co_await delivery_step(services, std::move(context), held);
}

boost::asio::awaitable<Result<bool>> delivery_step(const DeliveryServices& services, playback::ActionContext context,
                                                   HeldJobs& held) {
  held.settled = false;
  held.building = false;
  held.reading = false;
  auto kept = co_await housekeeping(services, context, held);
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
  bool refreshing = false;
  {
    auto state = co_await services.delivery.lock();
    if (!state) co_return std::unexpected(state.error());
    refreshing = (*state)->refresh.running;
  }

  // Jobs still waiting for their summary stay out of the walk: it has nothing
  // to do with them until their rows change.
  auto events_held = co_await events_held_by_backlog(services, settings, context.now_ms());
  if (!events_held) co_return std::unexpected(events_held.error());
  auto changes = co_await db_jobs::delivery_walk_changes(services.db, held.cursor, *events_held);
  if (!changes) co_return std::unexpected(changes.error());
  held.reading = changes->without_events;
  take_walk_changes(held, std::move(*changes));
  if (held.walk.empty()) {  // the two flags below serve only the walk
    held.basis.reset();
    held.next_moment.reset();
    co_return kept->changed;
  }
  // The walk's read is urgent, and so are the reads of the pass that follow
  // it up to the candidates: what the user hears next waits on them.
  const storage::Database urgent = services.db.urgent();
  auto backlog = co_await storage::db::is_backlog_pending(urgent);
  if (!backlog) co_return std::unexpected(backlog.error());
  auto timeline = co_await storage::db_briefings::timeline_briefing_pending(urgent);
  if (!timeline) co_return std::unexpected(timeline.error());

  const std::int64_t now = context.now_ms();
  auto basis = co_await hold_basis(services, urgent, settings, *backlog, *timeline, now);
  if (!basis) co_return std::unexpected(basis.error());
  if (held.basis != *basis) {
    release_all(held);
    // The first basis of a run may follow a lock of an earlier one.
    const bool was_locked = !held.basis || held.basis->presence.locked;
    held.basis = std::move(*basis);
    // Open again, the session holds no job back: those the walk does not
    // reach now wait their turn without the lock's reason.
    if (was_locked && !held.basis->presence.locked) {
      std::vector<std::string> ended{kLockedReason, kNoSessionReason};
      auto cleared = co_await db_jobs::clear_wait_reasons(urgent, std::move(ended));
      if (!cleared) co_return std::unexpected(cleared.error());
    }
  }
  // Only the jobs whose row changed, that came due or that a change of the
  // basis released are looked at; the others are held as they were.
  while (!held.expiries.empty() && held.expiries.begin()->first <= now) {
    const std::string id = held.expiries.begin()->second;
    release(held, id);
  }
  std::vector<const WalkJob*> candidates;
  candidates.reserve(held.open.size());
  for (const std::string& id : held.open) candidates.push_back(&held.walk.at(id));
  order_candidates(candidates, held.basis->play_request);

  Walk walk{now, *backlog, *timeline, basis_moment(settings, now), !refreshing};
  if (!held.expiries.empty()) note(walk.moment, held.expiries.begin()->first);
  auto delivered = co_await walk_candidates(services, context, settings, candidates, walk, held);
  if (!delivered) co_return std::unexpected(delivered.error());
  if (*delivered) co_return true;
  held.settled = walk.settled;
  held.next_moment = walk.moment;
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

// A wait that only a wake-up ends.
constexpr std::chrono::hours kUntilWoken{24};

// How long the worker sleeps after a pass, and whether the wait may end on
// the workers' grid. After a pass that left every ready job held, nothing
// but a change (which wakes the worker) or the next moment of the held jobs
// and the reminders can release one: the worker waits for that alone.
struct Wait {
  std::chrono::milliseconds length;
  bool on_grid = false;
};

boost::asio::awaitable<Wait> next_wait(const DeliveryServices& services, const playback::ActionContext& context,
                                       bool more, std::chrono::milliseconds busy_poll, const HeldJobs& held) {
  {
    auto state = co_await services.delivery.lock();
    if (state && ((*state)->player.job_id || (*state)->caption_job)) co_return Wait{busy_poll};
  }
  // A return briefing's build that the pass went on with goes on at once, as
  // does the walk's read of the events it has not read yet.
  if (held.building || held.reading) co_return Wait{std::chrono::milliseconds(0)};
  const std::int64_t now = std::max<std::int64_t>(context.now_ms(), 0);
  if (held.settled && !more) {
    std::optional<std::int64_t> at = held.next_moment;
    auto reminder = co_await db_jobs::next_reminder_wake(services.db);
    if (!reminder) {
      platform::log(platform::LogLevel::warn, kDeliveryLogTarget,
                    worker_failure_line("DELIVERY_WAKE_QUERY_FAILED", reminder.error().message()));
      co_return Wait{std::chrono::milliseconds(kLongestWaitMs), true};
    }
    if (*reminder) at = at ? std::min(*at, **reminder) : **reminder;
    if (!at) co_return Wait{kUntilWoken};
    // A reminder time already past is not a moment to wait for.
    if (*at <= now) co_return Wait{std::chrono::milliseconds(kLongestWaitMs), true};
    co_return Wait{std::chrono::milliseconds(std::max(*at - now, kShortestWaitMs))};
  }
  std::optional<std::int64_t> wake;
  auto queried = co_await db_jobs::next_delivery_wake(services.db);
  if (queried) {
    wake = *queried;
  } else {
    platform::log(platform::LogLevel::warn, kDeliveryLogTarget,
                  worker_failure_line("DELIVERY_WAKE_QUERY_FAILED", queried.error().message()));
  }
  auto settings = co_await services.settings.copy();
  const auto length = delivery_wait(wake, settings ? settings->muted_until : std::nullopt, now, more);
  co_return Wait{length, length >= std::chrono::milliseconds(kLongestWaitMs)};
}

}  // namespace

boost::asio::awaitable<void> run_delivery(DeliveryServices services, playback::ActionContext context,
                                          std::chrono::milliseconds busy_poll) {
  HeldJobs held;
  while (!services.is_stopping()) {
    bool more = false;
    auto step = co_await delivery_step(services, context, held);
    if (step) {
      more = *step;
    } else {
      held = HeldJobs{};
      platform::log(platform::LogLevel::warn, kDeliveryLogTarget,
                    worker_failure_line("DELIVERY_FAILED", step.error().message()));
    }
    const Wait wait = co_await next_wait(services, context, more, busy_poll, held);
    // The longest wait (nothing due) ends on the workers' grid.
    const auto now = services.clock().steady_now();
    co_await services.delivery.wake.wait_until(
        services.clock(), wait.on_grid ? runtime::beat_by(now, now + wait.length, runtime::kWorkerGrid)
                                       : now + wait.length);
  }
}

boost::asio::awaitable<void> run_delivery(DeliveryServices services) {
  auto context = playback::ActionContext::native(services.db.clock());
  co_await run_delivery(std::move(services), std::move(context));
}

}  // namespace vurn::app::scheduler
