#include "app/scheduler/presence.h"

#include "app/scheduler/delivery_gate.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "app/core/presence/presence_intent.h"
#include "app/core/providers/provider_config.h"
#include "app/playback/player_actions.h"
#include "domain/content/utf8_text.h"
#include "domain/model/provider_descriptor.h"
#include "platform/camera/camera_worker.h"
#include "platform/audio/sound_server_monitor.h"
#include "platform/log/discarded_result.h"
#include "platform/face/owner_identity.h"
#include "platform/log/log.h"
#include "platform/native/audio.h"
#include "platform/native/popup.h"
#include "platform/native/session.h"
#include "platform/session/input_idle.h"
#include "platform/session/session_observer.h"
#include "platform/system_state.h"
#include "runtime/timer.h"
#include "storage/database/discarded_result.h"
#include "storage/stores/jobs/ready_queue.h"
#include "storage/stores/meta/service_markers.h"

namespace vurn::app::scheduler {
namespace {

using core::DeliveryState;
using core::Instant;
using domain::json::Value;
using domain::model::CaptionMode;
using domain::model::Job;
using domain::model::JobStatus;
using domain::model::Settings;
using domain::model::UserPresence;

std::string state_text(const Value& system, std::string_view key) {
  const Value* v = system.find(key);
  return v != nullptr && v->is_string() ? v->as_string() : std::string("unsupported");
}

double number_of(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::kUnsigned: return static_cast<double>(v.as_unsigned());
    case Value::Kind::kSigned: return static_cast<double>(v.as_signed());
    default: return v.as_float();
  }
}

bool blank(std::string_view text) { return domain::content::trim(text).empty(); }

// Whole seconds since `since`, none when it lies in the future.
std::int64_t whole_seconds_since(Instant since, Instant now) {
  return std::chrono::duration_cast<std::chrono::seconds>(now - since).count();
}

bool summary_waits(const Job& job, std::int64_t now_ms, bool summary_ready) {
  if (!summary_ready) return false;
  if (job.summary_retry.attempt_id) return true;
  if (job.ready_at > now_ms) return false;
  if (!job.error) return true;
  return job.wait_reason == "summary_retry_scheduled" && job.summary_retry.attempts < 3;
}

// The fields whose change the tick reports, as one value.
struct Compared {
  core::PresenceState presence;
  std::string basis;
  bool preview_active;
  bool lease;
  bool job_waiting;
  bool check_wanted;

  static Compared of(const DeliveryState& d) {
    Compared c{d.presence, d.presence_basis, d.camera_preview_active, d.preview_lease_held,
               d.job_waiting_for_presence, d.camera_check_wanted};
    c.presence.idle_seconds = 0;  // not compared
    return c;
  }
  bool operator==(const Compared&) const = default;
};

// The OpenAI voice of the output language ("en", otherwise "zh").
std::string openai_voice(const domain::model::SpeechSettings& speech, std::string_view language) {
  const std::string key = language == "en" ? "en" : "zh";
  auto it = speech.openai.profiles.find(key);
  return it == speech.openai.profiles.end() ? std::string() : it->second.voice_id;
}

bool speech_ready(const storage::Database& db, const Settings& settings) {
  const auto& speech = settings.speech;
  if (speech.provider == "system" || settings.caption_mode == CaptionMode::only) return true;
  bool fields = false;
  if (speech.provider == "openai") {
    fields = !blank(speech.openai.model) && !blank(openai_voice(speech, settings.output_language));
  } else if (speech.provider == "minimax") {
    fields = !blank(speech.model) && !blank(speech.voice_id);
  }
  if (!fields) return false;
  auto key = core::speech_credential_for_settings(db, settings, domain::model::speech_credential_slot(speech));
  return key && *key;
}

bool summary_ready(const storage::Database& db, const Settings& settings) {
  auto key = core::read_credential(db, "summary");
  const bool present = key && *key;
  return present && domain::model::provider_descriptor(settings.summary, present).empty();
}

}  // namespace

CameraAccess camera_access_status() {
  CameraAccess access;
  access.status = platform::camera::camera_permission_status();
  return access;
}

boost::asio::awaitable<void> PresenceReadings::system_changed() { co_return; }
boost::asio::awaitable<void> PresenceReadings::refresh_idle(const runtime::Clock&) { co_return; }
boost::asio::awaitable<void> PresenceReadings::changes_announced() { co_return; }

NativePresenceReadings::NativePresenceReadings(std::shared_ptr<core::HostHooks> host,
                                               std::shared_ptr<platform::face::OwnerIdentity> identity)
    : host_(std::move(host)),
      identity_(std::move(identity)),
      poked_(std::make_shared<runtime::Notify>()),
      settled_(std::make_shared<runtime::Notify>()) {
  auto poke_of = [](const std::shared_ptr<runtime::Notify>& notify) {
    std::weak_ptr<runtime::Notify> weak = notify;
    return [weak] {
      if (auto poked = weak.lock()) poked->notify_one();
    };
  };
  platform::set_idle_alarm_queued_callback(poke_of(poked_));
  platform::set_input_idle_settled_callback(poke_of(settled_));
  platform::audio::SoundServerMonitor::process().set_change_callback(poke_of(poked_));
  platform::native::session_observer().set_change_callback(poke_of(poked_));
}

Value NativePresenceReadings::system_state() {
  // While locked only logind can change the outcome: the desktop's idle
  // time is not read, nor the monitor's watch checked.
  const bool unavailable = vurn_win_session_unavailable();
  platform::hold_idle_checks(unavailable);
  if (!unavailable) idle_reader_ = platform::read_input_idle().reader;
  return platform::read_system_state();
}

boost::asio::awaitable<void> NativePresenceReadings::refresh_idle(const runtime::Clock& clock) {
  if (vurn_win_session_unavailable()) co_return;
  const std::uint64_t before = platform::input_idle_requests_settled();
  if (!platform::request_input_idle()) co_return;
  const auto until = clock.steady_now() + kIdleAnswerWait;
  while (platform::input_idle_requests_settled() == before) {
    if (!co_await settled_->wait_until(clock, until)) co_return;
  }
}

boost::asio::awaitable<void> NativePresenceReadings::changes_announced() { co_await poked_->wait(); }

bool NativePresenceReadings::arm_idle_alarm(std::uint64_t threshold_ms, std::uint64_t idle_ms) {
  return platform::arm_idle_alarm(threshold_ms, idle_ms);
}

boost::asio::awaitable<void> NativePresenceReadings::system_changed() {
  using namespace boost::asio::experimental::awaitable_operators;
  if (platform::idle_alarm_fired()) co_return;
  if (platform::idle_alarm_signalled()) {
    // The monitor's watch pokes when it fires.
    co_await poked_->wait();
    co_return;
  }
  const int descriptor = platform::idle_alarm_descriptor();
  if (descriptor < 0) co_return;
  // Borrowed from the X connection: released, never closed, however the
  // wait ends.
  const auto executor = co_await boost::asio::this_coro::executor;
  boost::asio::posix::stream_descriptor stream(executor, descriptor);
  struct Release {
    boost::asio::posix::stream_descriptor& stream;
    ~Release() { stream.release(); }
  };
  const Release release{stream};
  auto readable = [](boost::asio::posix::stream_descriptor& stream) -> boost::asio::awaitable<void> {
    boost::system::error_code ignored;
    co_await stream.async_wait(boost::asio::posix::stream_descriptor::wait_read,
                               boost::asio::redirect_error(boost::asio::use_awaitable, ignored));
  };
  co_await (readable(stream) || poked_->wait());
}

int NativePresenceReadings::output_device_kind(std::string_view device) {
  return platform::native::output_device_kind(device);
}

bool NativePresenceReadings::output_device_exists(std::string_view device) {
  return platform::native::output_device_listed(device);
}

Result<std::uint64_t> NativePresenceReadings::owner_templates() {
  if (!identity_) return std::uint64_t{0};
  auto owner = identity_->owner_templates();
  if (!owner) return std::unexpected(owner.error());
  return *owner ? static_cast<std::uint64_t>((*owner)->size()) : std::uint64_t{0};
}

void NativePresenceReadings::set_sms_code_copy(bool enabled) { (void)vurn_win_set_sms_code_copy(enabled ? 1 : 0); }

bool NativePresenceReadings::session_known() { return platform::session_state_known(); }

bool job_waits_for_presence(const Settings& settings, const DeliveryState& delivery, const Job& job,
                            std::int64_t now_ms, bool summary_ready, bool speech_ready) {
  if (settings.muted || delivery.muted || delivery.paused) return false;
  if (job.deleted || job.archived || job.handled) return false;
  if (domain::model::is_final_status(job.status)) return false;
  if (job.expires_at && *job.expires_at <= now_ms) return false;
  if (job.replay_of && delivery.play_request != job.id) return false;
  const auto status = job.status.value();
  if (language_checked(job) && !job_language_matches(settings, job) && status != JobStatus::pending_summary) {
    return false;
  }
  if (!status) return false;
  switch (*status) {
    case JobStatus::queued: return speech_ready && job.ready_at <= now_ms && !blank(job.text);
    case JobStatus::paused:
    case JobStatus::playing:
    case JobStatus::synthesizing: return speech_ready && delivery.player.job_id == job.id;
    case JobStatus::pending_summary: return summary_waits(job, now_ms, summary_ready);
    case JobStatus::completed:
    case JobStatus::failed:
    case JobStatus::interrupted:
    case JobStatus::cancelled:
    case JobStatus::skipped:
    case JobStatus::expired:
    case JobStatus::briefing_member:
    case JobStatus::buffered: return false;
  }
  return false;
}

bool camera_check_due(const Settings& settings, const DeliveryState& d, Instant now) {
  if (!d.camera_check_wanted || !settings.presence_enabled || !settings.camera_assist_enabled) return false;
  if (!d.presence.enrolled || d.presence.locked || d.verifying || d.camera_preview_active) return false;
  if (d.presence.identity_storage_error || !core::camera_allowed(d.presence.camera_permission)) return false;
  if (d.presence.idle_seconds < static_cast<double>(settings.idle_seconds)) return false;
  return !d.last_check_instant ||
         whole_seconds_since(*d.last_check_instant, now) >= static_cast<std::int64_t>(settings.idle_seconds);
}

double state_idle_seconds(const Value& system) {
  constexpr double kInfinite = std::numeric_limits<double>::infinity();
  const Value* v = system.find("idle_seconds");
  if (v == nullptr || !v->is_number()) return kInfinite;
  const double idle = number_of(*v);
  return std::isfinite(idle) && idle >= 0 ? idle : kInfinite;
}

const char* idle_unknown_reason(const Value& system) {
  const Value* status = system.find("idle_status");
  if (status == nullptr || !status->is_string() || status->as_string() == "available") return nullptr;
  if (status->as_string() == "stalled") return kIdleStalledReason;
  return status->as_string() == "no_display" ? kNoDisplayIdleReason : kNoIdleReason;
}

namespace {

// What one tick reads off the session and the idle reader.
struct TickReading {
  bool locked = false;
  // Locked because no session of the user is followed, which is no lock.
  bool no_session = false;
  // Why there is no idle time (a reason of the presence), null when read.
  const char* idle_unknown = nullptr;
  double idle = 0;
  double idle_limit = 0;
  bool was_locked = false;
  domain::model::UserPresenceText old_state;
  // The last decision stands: the reader that answered stalled.
  bool keep_decision = false;
  // Away still: another reader answered and has shown no input since.
  bool unproven = false;
};

TickReading read_tick(const DeliveryState& d, const PresenceInputs& in) {
  TickReading r;
  r.locked = platform::state_locked(in.system);
  r.idle_unknown = idle_unknown_reason(in.system);
  const Value* found = in.system.find("session_found");
  r.no_session = r.locked && found != nullptr && found->is_bool() && !found->as_bool();
  r.idle = state_idle_seconds(in.system);
  r.idle_limit = static_cast<double>(in.settings.idle_seconds);
  r.old_state = d.presence.state;
  r.was_locked = d.presence.locked;
  return r;
}

// A reader that answered and stopped tells nothing new of the user: the
// last decision stands until a reader answers or the lock changes.
void follow_stall(PresenceWorker& worker, TickReading& r) {
  const bool stalled = r.idle_unknown == kIdleStalledReason;
  if (!stalled) {
    worker.stall_released = false;
  } else if (r.locked != r.was_locked) {
    worker.stall_released = true;
  }
  r.keep_decision = stalled && !r.locked && !worker.stall_released &&
                    (r.old_state == UserPresence::present || r.old_state == UserPresence::away);
  if (stalled && !r.keep_decision) r.idle_unknown = kNoIdleReason;
}

// Input since the last tick: the idle time grew less than the time passed.
// Another reader's first idle time is no input: it may count from that
// reader's own start (a compositor started anew, another X server at the
// display's number). Away, the user stays so until its readings show input.
void follow_input(DeliveryState& d, PresenceWorker& worker, TickReading& r, const PresenceInputs& in) {
  bool input = false;
  if (!r.locked && r.idle_unknown == nullptr) {
    if (worker.reader != 0 && in.idle_reader != worker.reader) {
      worker.unproven_idle_ms.reset();
      if (r.old_state == UserPresence::away && !r.was_locked) {
        worker.unproven_idle_ms = static_cast<std::uint64_t>(std::llround(std::max(r.idle, 0.0) * 1000.0));
      }
    } else {
      const double elapsed = std::chrono::duration<double>(in.now - worker.previous_sample).count();
      input = worker.previous_idle + elapsed > r.idle + 0.1;
    }
    worker.reader = in.idle_reader;
    if (input) {
      ++d.input_activity_count;
      d.last_verified_instant.reset();
      d.last_check_instant.reset();
    }
  }
  if (r.locked || input || r.idle >= r.idle_limit) worker.unproven_idle_ms.reset();
  r.unproven = worker.unproven_idle_ms.has_value() && r.idle_unknown == nullptr;
}

// The system, device and owner-profile fields of the presence record.
void copy_readings(DeliveryState& d, const TickReading& r, const PresenceInputs& in) {
  const Settings& settings = in.settings;
  d.presence.locked = r.locked;
  // An idle time the desktop does not give is none (no number compares to
  // it), not a zero that reads as input just now.
  d.presence.idle_seconds = r.idle_unknown != nullptr ? std::numeric_limits<double>::quiet_NaN()
                            : std::isfinite(r.idle)    ? r.idle
                                                       : 99999.0;
  d.presence.camera_permission = in.camera.status;
  d.presence.accessibility = in.camera.accessibility;
  d.presence.input_monitoring = in.camera.input_monitoring;
  d.camera_preview_active = d.camera_preview_starting || platform::state_true(in.system, "camera_preview_active");
  d.presence.camera_busy = platform::state_true(in.system, "camera_busy");
  d.presence.output_muted = platform::state_true(in.system, "output_muted");
  d.presence.focus_active = platform::state_true(in.system, "focus_active");
  d.presence.microphone_busy = platform::state_true(in.system, "microphone_busy");
  d.presence.focus_status = state_text(in.system, "focus_status");
  d.presence.microphone_status = state_text(in.system, "microphone_status");

  if (in.device_kind == 2) {
    d.presence.output_builtin_speaker = false;
    d.presence.output_speaker_unknown = settings.output_device == "default";
  } else {
    d.presence.output_builtin_speaker = in.device_kind == 1;
    d.presence.output_speaker_unknown = false;
  }
  const bool named_device = !settings.output_device.empty() && settings.output_device != "default";
  d.presence.output_device_available = !(settings.require_headphones && named_device && !in.device_exists);

  if (in.owner) {
    d.presence.enrolled = *in.owner > 0;
    d.presence.identity_samples = *in.owner;
    d.presence.identity_storage_error.reset();
  } else {
    d.presence.identity_storage_error = in.owner.error().message();
  }
  d.preview_lease_held = in.preview_lease;
}

// Whether a job waits for the user, and with it whether an automatic camera
// check is wanted; an automatic check no longer wanted is cancelled.
void follow_camera_check(DeliveryState& d, const TickReading& r, const PresenceInputs& in, PresenceOutcome& out) {
  const Settings& settings = in.settings;
  bool job_waits = false;
  for (const Job& job : in.jobs) {
    if (job_waits_for_presence(settings, d, job, in.now_ms, in.summary_ready, in.speech_ready)) {
      job_waits = true;
      break;
    }
  }
  d.job_waiting_for_presence = job_waits;
  const bool quiet = settings.muted || d.muted || d.paused;
  const bool wanted = (d.preview_lease_held || (job_waits && !quiet)) && settings.presence_enabled &&
                      settings.camera_assist_enabled && d.presence.enrolled && !r.locked &&
                      !d.camera_preview_active && std::isfinite(r.idle) && r.idle >= r.idle_limit &&
                      core::camera_allowed(d.presence.camera_permission) && !d.presence.identity_storage_error;
  if (wanted) {
    if (!d.camera_check_wanted) d.last_check_instant.reset();
    d.camera_check_wanted = true;
  } else {
    d.camera_check_wanted = false;
    if (d.verifying && d.verification_automatic) out.verification_cancelled = d.cancel_verification();
  }
  out.check_due = camera_check_due(settings, d, in.now);
}

// The presence itself: locked, kept, present by input or camera, checking,
// or away.
void decide_presence(DeliveryState& d, const TickReading& r, const PresenceInputs& in, bool check_due) {
  const Settings& settings = in.settings;
  if (r.locked) {
    const char* lock_reason = r.no_session ? kNoSessionReason : kLockedReason;
    if (!(r.was_locked && d.presence.state == UserPresence::locked)) {
      d.set_presence(UserPresence::locked, lock_reason, in.now_ms);
      d.relock_history();
      d.last_verified_instant.reset();
    } else if (d.presence.reason != lock_reason) {
      d.presence.reason = lock_reason;
    }
    d.presence_basis = "system_lock";
  } else if (r.keep_decision) {
    d.presence.reason = kIdleStalledReason;
  } else if (r.unproven) {
    d.presence_basis = "idle";
    d.presence.reason = kAwayReason;
  } else if (r.idle_unknown != nullptr) {
    d.presence.state = UserPresence::present;
    d.presence_basis = "unlocked";
    d.presence.reason = r.idle_unknown;
  } else if (r.idle < r.idle_limit) {
    d.presence.state = UserPresence::present;
    d.presence_basis = "input";
    d.presence.reason = kInputReason;
  } else if (settings.camera_assist_enabled && d.last_verified_instant && d.last_verification_ok &&
             whole_seconds_since(*d.last_verified_instant, in.now) < static_cast<std::int64_t>(settings.idle_seconds)) {
    d.presence.state = UserPresence::present;
    d.presence_basis = "camera";
    d.presence.reason = kCameraReason;
  } else if ((check_due || d.verifying) && r.old_state == UserPresence::present) {
    d.presence.reason = kCheckingReason;
  } else if (r.old_state == UserPresence::away) {
    d.presence_basis = "idle";
  } else {
    d.set_presence(UserPresence::away, kAwayReason, in.now_ms);
    d.relock_history();
    d.presence_basis = "idle";
  }
}

// Return and departure, and what the worker may wait on until the next tick.
void describe_outcome(PresenceOutcome& out, const DeliveryState& d, const TickReading& r, const PresenceWorker& worker,
                      const Settings& settings) {
  out.returned = r.old_state != UserPresence::present && d.presence.state == UserPresence::present;
  out.went_away = r.old_state == UserPresence::present && d.presence.state != UserPresence::present;
  out.locked = d.presence.locked;
  out.newly_locked = r.locked && !r.was_locked;
  const bool resting = (d.presence.state == UserPresence::present && d.presence_basis == "input") ||
                       (d.presence.state == UserPresence::away && d.presence_basis == "idle");
  const bool clock_free = !settings.camera_assist_enabled && !d.verifying && !d.camera_preview_active &&
                          !d.camera_preview_starting && !d.preview_lease_held && !d.camera_check_wanted;
  out.steady = resting && !r.locked && r.idle_unknown == nullptr && std::isfinite(r.idle) && clock_free;
  // A reading without an idle time still carries a finite zero: its status
  // tells that no reader answered.
  out.reader_missing = !r.locked && r.idle_unknown != nullptr && clock_free;
  out.idle_ms = std::isfinite(r.idle) ? static_cast<std::uint64_t>(std::llround(r.idle * 1000.0)) : 0;
  out.idle_limit_ms = settings.idle_seconds * 1000;
  if (r.unproven) out.idle_ms = out.idle_limit_ms = std::max<std::uint64_t>(*worker.unproven_idle_ms, 1);
}

}  // namespace

PresenceOutcome apply_presence_tick(DeliveryState& d, PresenceWorker& worker, const PresenceInputs& in) {
  const Compared before = Compared::of(d);
  TickReading r = read_tick(d, in);
  follow_stall(worker, r);
  follow_input(d, worker, r, in);
  copy_readings(d, r, in);
  PresenceOutcome out;
  follow_camera_check(d, r, in, out);
  decide_presence(d, r, in, out.check_due);
  describe_outcome(out, d, r, worker, in.settings);
  if (out.returned) d.mark_returned(in.now_ms);
  out.changed = !(Compared::of(d) == before);
  worker.previous_idle = r.idle;
  worker.previous_sample = in.now;
  return out;
}

boost::asio::awaitable<PresenceOutcome> presence_tick(const PresenceServices& services, PresenceWorker& worker,
                                                      PresenceReadings& readings) {
  PresenceInputs in;
  auto copy = co_await services.settings->copy();
  if (copy) in.settings = std::move(*copy);
  in.camera = camera_access_status();
  co_await readings.refresh_idle(services.clock());
  in.system = readings.system_state();
  in.idle_reader = readings.idle_reader();
  in.now = services.clock().steady_now();
  in.now_ms = services.clock().now_ms();
  // The profile file is read once per process, then answered from the cache.
  in.owner = readings.owner_templates();
  if (in.settings.camera_assist_enabled) {
    auto jobs = co_await storage::db_jobs::active_source_jobs(services.db);
    if (jobs) in.jobs = std::move(*jobs);
  }
  in.preview_lease = readings.preview_lease_held();
  if (!in.jobs.empty()) {  // the credential reads serve only the job check
    in.summary_ready = summary_ready(services.db, in.settings);
    in.speech_ready = speech_ready(services.db, in.settings);
  }
  in.device_kind = readings.output_device_kind(in.settings.output_device);
  in.device_exists = !in.settings.require_headphones || readings.output_device_exists(in.settings.output_device);

  PresenceOutcome out;
  if (auto delivery = co_await services.delivery->lock()) out = apply_presence_tick(**delivery, worker, in);
  if (out.locked) readings.set_sms_code_copy(false);
  if (out.verification_cancelled) {
    platform::discard_result("cancel_camera_for_session_state",
                             platform::camera::cancel_camera_for_session_state(std::nullopt));
  }

  if (out.went_away || out.newly_locked) {
    services.player.audio.interrupt();
    platform::discard_result("finish_playback",
                             co_await playback::finish_playback(services.player, kWaitForReturnReason));
    storage::discard_result("mark_backlog_pending", co_await storage::db::mark_backlog_pending(services.db));
  }
  if (out.returned) {
    domain::json::Object payload{{"at", Value(in.now_ms)}};
    co_await core::record_presence_intent(services.db, "presence.returned", Value(std::move(payload)));
  }
  if (out.check_due) {
    auto verify = [](PresenceCheck check) -> boost::asio::awaitable<void> {
      platform::discard_result("verify_presence_with_camera", co_await check());
    };
    services.tasks->spawn(verify(services.verify_presence));
  }
  if (out.changed || out.went_away || out.returned) services.delivery->notify_changed();
  co_return out;
}

boost::asio::awaitable<void> run_presence_scheduler(PresenceServices services,
                                                    std::shared_ptr<PresenceReadings> readings) {
  using namespace boost::asio::experimental::awaitable_operators;
  // A reading before the session is learnt would say "locked": the state
  // stays "unknown" until a reading can tell.
  const runtime::Clock& clock = services.clock();
  const auto until = clock.steady_now() + kSessionKnownWait;
  while (!readings->session_known() && clock.steady_now() < until && !services.stopping->load()) {
    co_await clock.wait_until(clock.steady_now() + kSessionKnownPoll);
  }
  PresenceWorker worker;
  while (!services.stopping->load()) {
    const PresenceOutcome out = co_await presence_tick(services, worker, *readings);
    if ((out.locked || out.reader_missing) && readings->announces_changes()) {
      // Only the session, a reader's arrival or a wake can change what the
      // next tick decides.
      const auto now = clock.steady_now();
      const auto deadline = runtime::beat_by(now, now + kSteadyRecheck, runtime::kWorkerGrid);
      co_await (services.refresh->wake.wait_until(clock, deadline) ||
                services.delivery->presence_wake.wait_until(clock, deadline) || readings->changes_announced());
      continue;
    }
    if (out.steady && readings->arm_idle_alarm(out.idle_limit_ms, out.idle_ms)) {
      const auto now = clock.steady_now();
      const auto deadline = runtime::beat_by(now, now + kSteadyRecheck, runtime::kWorkerGrid);
      co_await (services.refresh->wake.wait_until(clock, deadline) ||
                services.delivery->presence_wake.wait_until(clock, deadline) || readings->system_changed());
      continue;
    }
    const auto deadline = runtime::next_beat(clock.steady_now(), std::chrono::seconds(1));
    co_await (services.refresh->wake.wait_until(clock, deadline) ||
              services.delivery->presence_wake.wait_until(clock, deadline));
  }
}

boost::asio::awaitable<void> run_presence_scheduler(PresenceServices services, std::shared_ptr<core::HostHooks> host,
                                                    std::shared_ptr<platform::face::OwnerIdentity> identity) {
  auto readings = std::make_shared<NativePresenceReadings>(std::move(host), std::move(identity));
  co_await run_presence_scheduler(std::move(services), std::move(readings));
}

}  // namespace vurn::app::scheduler
