#include "app/scheduler/speech_start.h"

#include <optional>
#include <utility>
#include <vector>

#include "app/playback/audio_call.h"
#include "app/playback/player_actions.h"
#include "app/scheduler/active_playback.h"
#include "app/scheduler/captions.h"
#include "app/scheduler/delivery_gate.h"
#include "app/scheduler/prefetch.h"
#include "domain/content/speech_segments.h"
#include "domain/content/utf8_text.h"
#include "domain/json/text_writer.h"
#include "domain/operation/fingerprint.h"
#include "integrations/speech/synthesize.h"
#include "platform/caption_popup.h"
#include "platform/log/discarded_result.h"
#include "platform/system_state.h"
#include "runtime/blocking.h"
#include "storage/database/discarded_result.h"
#include "storage/stores/briefings/return_briefing.h"
#include "storage/stores/content/speech_audio.h"
#include "storage/stores/jobs/delivery_job.h"
#include "storage/stores/jobs/speech_recovery.h"
#include "storage/stores/jobs/transitions.h"
#include "storage/stores/notifications/policy.h"
#include "storage/stores/playback/completion.h"
#include "storage/stores/playback/runs.h"

namespace vurn::app::scheduler {
namespace {

namespace db_jobs = storage::db_jobs;
namespace db_content = storage::db_content;
using domain::model::CaptionMode;
using domain::model::Job;
using domain::model::JobKind;
using domain::model::JobStatus;
using domain::model::Settings;
using integrations::speech::SpeechErrorKind;

std::string to_audio(const storage::sqlite::Blob& blob) {
  return {reinterpret_cast<const char*>(blob.data()), blob.size()};
}

storage::sqlite::Blob to_blob(const std::string& audio) {
  const auto* bytes = reinterpret_cast<const std::byte*>(audio.data());
  return {bytes, bytes + audio.size()};
}

// The mutex, held, while `job_id` is still the current item claimed at
// `revision`; none (and released) otherwise.
boost::asio::awaitable<Result<std::optional<DeliveryAccess>>> while_current(const DeliveryServices& services,
                                                                            const std::string& job_id,
                                                                            std::uint64_t revision) {
  auto state = co_await services.delivery.lock();
  if (!state) co_return std::unexpected(state.error());
  if ((*state)->player.job_id != job_id || (*state)->state_revision != revision) {
    co_return std::optional<DeliveryAccess>{};
  }
  co_return std::optional<DeliveryAccess>(std::move(*state));
}

// One claimed part on its way to the speaker. `db` sends the start's calls
// as urgent: the user waits for the sound.
struct Claim {
  const DeliveryServices& services;
  const storage::Database& db;
  const Settings& settings;
  const Job& job;
  const std::string& fingerprint;
  const playback::ActionContext& context;
  domain::model::SpeechPart part;
  std::uint64_t revision = 0;
  std::optional<std::int64_t> welcome;  // the return this start welcomes, if any

  boost::asio::awaitable<Result<bool>> interrupt(std::string failure) const {
    auto done = co_await interrupt_current_item(std::move(failure), services, job.id, revision, context);
    if (!done) co_return std::unexpected(done.error());
    co_return true;
  }
  boost::asio::awaitable<Result<bool>> finish(std::string reason) const {
    platform::discard_result("finish_playback", co_await playback::finish_playback(services, std::move(reason)));
    co_return true;
  }
  // A caption in place of speech; a caption not shown fails the job, which
  // the player lets go of first.
  boost::asio::awaitable<Result<bool>> caption_instead(std::string notice, std::string failure) const {
    auto shown = co_await deliver_caption(std::optional<std::string>(std::move(notice)), services, settings, job);
    if (!shown) co_return std::unexpected(shown.error());
    if (!*shown) {
      platform::discard_result("reset_player", co_await playback::reset_player(services, job.id));
      co_await store_delivery_update(services, job.id, std::move(failure));
    }
    co_return true;
  }

  // Synthesis; the audio, not yet cached, or none once the outcome is settled.
  boost::asio::awaitable<Result<std::optional<std::string>>> synthesize(bool& ended) const;
};

// Freshly synthesised audio that the cache has not taken yet. Its store is
// the first step of the database job that sets the job playing, so that one
// commit covers both; a start that does not play stores it on its way out.
using UnstoredAudio = std::optional<std::string>;

boost::asio::awaitable<Result<std::optional<std::string>>> Claim::synthesize(bool& ended) const {
  using Audio = std::optional<std::string>;
  ended = true;
  {
    auto held = co_await while_current(services, job.id, revision);
    if (!held) co_return std::unexpected(held.error());
    if (!*held) co_return Audio{};
  }
  auto config = co_await core::speech_provider_config(services.providers());
  if (!config) {
    auto done = co_await interrupt(config.error().message);
    if (!done) co_return std::unexpected(done.error());
    co_return Audio{};
  }
  if (config->fingerprint != fingerprint) {
    platform::discard_result("finish", co_await finish(kSpeechSettingsChangedText));
    co_return Audio{};
  }
  auto spoken = co_await integrations::speech::synthesize_with_provider(*config, settings.output_language, part.text);
  if (spoken) {
    ended = false;
    co_return Audio(std::move(*spoken));
  }

  const std::string failure = spoken.error().message;
  Result<bool> outcome = true;
  if (config->settings.speech.provider == "system") {
    auto held = co_await while_current(services, job.id, revision);
    if (!held) co_return std::unexpected(held.error());
    if (!*held) co_return Audio{};
    const auto mode = settings.caption_mode.value();
    const bool captions = mode && traits_of(*mode).covers_failed_speech;
    if (captions && !caption_block_reason(settings, ***held, job, GateTime::current(services.clock()))) {
      (*held)->unlock();
      outcome = co_await caption_instead(kSystemVoiceCaptionNotice, failure);
    } else {
      (*held)->unlock();
      outcome = co_await interrupt(failure);
    }
  } else if (spoken.error().kind == SpeechErrorKind::kBilling) {
    const std::string now_fingerprint = co_await core::speech_fingerprint(services.providers());
    auto held = co_await while_current(services, job.id, revision);
    if (!held) co_return std::unexpected(held.error());
    if (!*held) co_return Audio{};
    if (now_fingerprint != fingerprint) {
      (*held)->unlock();
      outcome = co_await finish(kSpeechCredentialsChangedText);
    } else {
      (**held)->tts_billing_blocked = core::BillingBlock{now_fingerprint, failure};
      if (auto notice = caption_fallback_reason(settings, ***held, true, GateTime::current(services.clock()))) {
        (**held)->caption_job = job.id;
        (*held)->unlock();
        outcome = co_await caption_instead(std::move(*notice), failure);
      } else {
        (*held)->unlock();
        outcome = co_await interrupt(failure);
      }
    }
  } else {
    outcome = co_await interrupt(failure);
  }
  if (!outcome) co_return std::unexpected(outcome.error());
  co_return Audio{};
}

}  // namespace

std::string speech_text_key(const Settings& settings, std::string_view text, std::string_view fingerprint) {
  std::string input = "[" + settings.speech.serialize_for_signature() + ",";
  domain::json::write_string(input, text);
  input += ",";
  domain::json::write_string(input, settings.output_language);
  input += ",";
  domain::json::write_string(input, fingerprint);
  input += "]";
  return domain::operation::sha256_hex(input);
}

std::string welcome_greeting(const Settings& settings) {
  const std::string salutation(domain::content::trim(settings.salutation));
  if (settings.output_language == "en") {
    return salutation.empty() ? "Welcome back." : "Welcome back, " + salutation + ".";
  }
  return salutation.empty() ? "欢迎回来。" : "欢迎回来，" + salutation + "。";
}

namespace {

// A start settled before the part plays: the start's answer. None: go on.
using Settled = std::optional<Result<bool>>;

// The parts of the job's text, with the welcome on a return from a long
// absence; none when there is nothing to speak (the job says why, and the
// mutex is released).
boost::asio::awaitable<std::optional<db_jobs::SpeechOffer>> speech_offer(const DeliveryServices& services,
                                                                         DeliveryAccess& state,
                                                                         const Settings& settings, const Job& job,
                                                                         const std::string& fingerprint,
                                                                         std::optional<std::int64_t> welcome) {
  if (domain::content::trim(job.text).empty()) {
    state.unlock();
    co_await store_delivery_update(services, job.id, kNothingToSpeakText);
    co_return std::nullopt;
  }
  const std::string text_key = speech_text_key(settings, job.text, fingerprint);
  auto segments =
      domain::content::split_speech_segments(job.text, domain::content::speech_segment_limit(settings.output_language));
  if (!segments) {
    state.unlock();
    co_await store_delivery_update(services, job.id, segments.error().message());
    co_return std::nullopt;
  }
  db_jobs::SpeechOffer offer;
  offer.speech_key = text_key;
  for (auto& segment : *segments) {
    std::string key = db_jobs::speech_part_key(text_key, segment);
    offer.parts.push_back({std::move(segment), std::move(key), false});
  }
  if (welcome) {
    offer.welcome_token = *welcome;
    offer.welcome_text = welcome_greeting(settings);
  }
  co_return offer;
}

// The job's speech progress reconciled with the offer and, while a part is
// left to speak, its playback run opened and the job claimed: one database
// job, so that a single commit is waited for before synthesis.
struct SpeechClaim {
  domain::model::SpeechProgress progress;
  bool claimed = false;
};

boost::asio::awaitable<Result<SpeechClaim>> prepare_and_claim(const storage::Database& db, std::string job_id,
                                                             db_jobs::SpeechOffer offer) {
  auto body = [job_id = std::move(job_id),
               offer = std::move(offer)](storage::sqlite::Connection& connection) -> Result<SpeechClaim> {
    auto progress = db_jobs::recover_speech_progress_body(connection, job_id, offer);
    if (!progress) return std::unexpected(progress.error());
    SpeechClaim out{std::move(*progress), false};
    if (out.progress.next >= out.progress.parts.size()) return out;
    const std::int64_t now = connection.clock().now_ms();
    if (auto run = storage::db_playback::begin_playback_run(connection, job_id, now); !run) {
      return std::unexpected(run.error());
    }
    auto claimed = db_jobs::update_job_body(connection, job_id, db_jobs::claim_for_speech_rule(), now,
                                            db_jobs::Declined::left);
    if (!claimed) return std::unexpected(claimed.error());
    out.claimed = *claimed;
    return out;
  };
  co_return co_await db.call(std::move(body));
}

// The claimed job becomes the player's item, shown synthesizing.
void show_claimed(const DeliveryServices& services, DeliveryAccess& state, const Job& job,
                  const domain::model::SpeechProgress& progress, std::uint64_t index) {
  state->player.job_id = job.id;
  state->player.status = domain::model::PlayerStatus::synthesizing;
  state->active_run = core::ActiveRun{progress.key, index};
  state.unlock();
  services.notify_changed();
}

// The part's audio: the cache, else a running prefetch (stored where the cache takes it),
// else none, for synthesis.
boost::asio::awaitable<Settled> stored_or_prefetched_audio(const Claim& claim, std::optional<PrefetchHandle>& prefetch,
                                                           std::optional<std::string>& audio) {
  const DeliveryServices& services = claim.services;
  const std::string& job_id = claim.job.id;
  auto cached = co_await db_content::cached_speech_audio(claim.db, job_id, claim.part.key);
  if (!cached) co_return std::unexpected(cached.error());
  if (*cached) audio = to_audio(**cached);
  if (audio || !prefetch) co_return std::nullopt;
  audio = co_await prefetch_step(std::move(*prefetch));
  if (audio) {
    // Audio in hand plays even when the cache refuses it.
    storage::discard_result("store_speech_audio", co_await db_content::store_speech_audio(
                                                      services.db, job_id, claim.part.key, to_blob(*audio)));
    co_return std::nullopt;
  }
  cached = co_await db_content::cached_speech_audio(services.db, job_id, claim.part.key);
  if (!cached) co_return std::unexpected(cached.error());
  if (*cached) audio = to_audio(**cached);
  co_return std::nullopt;
}

// Loads the audio into the player, synthesizing it when there is none (the
// new audio is left in `unstored`); a cached part that is no valid MP3 is
// dropped and made again.
boost::asio::awaitable<Settled> load_into_player(const Claim& claim, std::optional<std::string> audio,
                                                 UnstoredAudio& unstored) {
  const DeliveryServices& services = claim.services;
  bool fresh = false;
  for (;;) {
    if (!audio) {
      bool ended = false;
      auto made = co_await claim.synthesize(ended);
      if (!made) co_return std::unexpected(made.error());
      if (ended) co_return true;
      unstored = **made;
      audio = std::move(*made);
      fresh = true;
    }
    {
      auto held = co_await while_current(services, claim.job.id, claim.revision);
      if (!held) co_return std::unexpected(held.error());
      if (!*held) co_return true;
    }
    auto load = [worker = services.audio, bytes = *audio, device = claim.settings.output_device,
                 volume = static_cast<float>(claim.settings.speech.volume)]() mutable {
      return worker.play_bytes(std::move(bytes), device, volume);
    };
    auto loaded = co_await runtime::run_blocking(std::move(load));
    const Result<void> outcome = loaded ? std::move(*loaded) : fail(playback::kAudioWorkerUnavailableText);
    if (outcome) co_return std::nullopt;
    if (!fresh && outcome.error().is(ErrorKind::invalid)) {  // stored audio that no longer decodes
      auto dropped = co_await db_content::drop_speech_audio_part(services.db, claim.job.id, claim.part.key);
      if (!dropped) co_return std::unexpected(dropped.error());
      audio.reset();
      continue;
    }
    co_return co_await claim.interrupt(outcome.error().message());
  }
}

// A briefing whose members changed is not started.
boost::asio::awaitable<Settled> briefing_still_valid(const Claim& claim) {
  if (claim.job.kind != JobKind::briefing) co_return std::nullopt;
  auto valid = co_await storage::db_briefings::validate_briefing(claim.services.db, claim.job.id);
  if (!valid) co_return std::unexpected(valid.error());
  if (*valid) co_return std::nullopt;
  platform::discard_result("reset_player", co_await playback::reset_player(claim.services, claim.job.id));
  co_return true;
}

// The job as stored now, while it still exists and its policy lets it speak.
boost::asio::awaitable<Result<std::optional<Job>>> job_still_allowed(const storage::Database& db,
                                                                     const std::string& job_id) {
  auto reloaded = co_await db_jobs::delivery_job(db, job_id);
  if (!reloaded) co_return std::unexpected(reloaded.error());
  if (!*reloaded) co_return std::nullopt;
  auto policy = co_await storage::db_notifications::notification_policy_for(db, **reloaded);
  if (!policy) co_return std::unexpected(policy.error());
  if (!*policy) co_return std::nullopt;
  co_return std::move(*reloaded);
}

// Why the job must wait instead of starting now: changed content, muted
// output, a locked session or the delivery rules.
Reason start_hold_reason(const Claim& claim, const Settings& fresh_settings, const core::DeliveryState& state,
                         const Job& current, const std::optional<domain::model::Source>& source) {
  const domain::json::Value system = claim.context.system_state->read();
  if (current.text != claim.job.text || current.output_language != claim.job.output_language) {
    return kContentChangedText;
  }
  if (platform::state_true(system, "output_muted")) return kOutputMutedText;
  if (platform::state_locked(system)) return kSessionLockedText;
  const domain::json::Value no_config;
  return delivery_hold_reason(fresh_settings, state, current, source ? source->config : no_config,
                              GateTime::at(claim.context.now_ms()));
}

bool may_start_now(const Job& current, const std::optional<domain::model::Source>& source, const Reason& hold,
                   std::int64_t now) {
  return (current.status == JobStatus::paused || current.status == JobStatus::synthesizing) && !current.handled &&
         current.ready_at <= now && source && source->may_speak_kind(current.kind) &&
         (!current.expires_at || *current.expires_at > now) && !hold;
}

// Sets the job playing, after caching the unstored audio in the same
// database job: the outer error is the update's, the inner one the cache's,
// which leaves the job as it was.
boost::asio::awaitable<Result<Result<void>>> set_playing(const storage::Database& db, const std::string& job_id,
                                                         const std::string& part_key, UnstoredAudio& unstored) {
  if (!unstored) {
    auto playing = co_await db_jobs::update_delivery_job(db, job_id);
    if (!playing) co_return std::unexpected(playing.error());
    co_return Result<void>{};
  }
  auto body = [job_id, part_key, audio = to_blob(*std::exchange(unstored, std::nullopt))](
                  storage::sqlite::Connection& connection) -> Result<Result<void>> {
    if (auto stored =
            db_content::store_speech_audio(connection, job_id, part_key, audio, db_content::kSpeechAudioBudget);
        !stored) {
      return Result<void>(std::unexpected(stored.error()));
    }
    auto playing =
        db_jobs::update_job_body(connection, job_id, db_jobs::start_delivery_rule(), connection.clock().now_ms());
    if (!playing) return std::unexpected(playing.error());
    return Result<void>{};
  };
  co_return co_await db.call(std::move(body));
}

// The loaded part plays; a welcome part ends its run at once, and the next
// part is prefetched.
boost::asio::awaitable<Result<bool>> play_loaded_part(const Claim& claim, DeliveryAccess& state,
                                                      const Settings& fresh_settings,
                                                      const domain::model::SpeechProgress& progress,
                                                      std::uint64_t index, UnstoredAudio& unstored) {
  const DeliveryServices& services = claim.services;
  const Job& job = claim.job;
  auto playing = co_await set_playing(claim.db, job.id, claim.part.key, unstored);
  if (!playing) co_return std::unexpected(playing.error());
  if (!*playing) {
    state.unlock();
    co_return co_await claim.interrupt(playing->error().message());
  }
  auto play = [worker = services.audio, duck = fresh_settings.duck_other_audio] { return worker.play(duck); };
  auto played = co_await runtime::run_blocking(std::move(play));
  const Result<void> started = played ? std::move(*played) : fail(playback::kAudioWorkerUnavailableText);
  if (!started) {
    state.unlock();
    co_return co_await claim.interrupt(started.error().message());
  }
  state->player.status = domain::model::PlayerStatus::playing;
  const bool caption = fresh_settings.caption_mode == CaptionMode::always && !state->presence.locked &&
                       state->presence.state == domain::model::UserPresence::present;
  if (claim.part.welcome) {
    auto advanced = co_await storage::db_playback::finish_playback_run(services.db, job.id, progress.key, index, false);
    if (!advanced) co_return std::unexpected(advanced.error());
    if (state->long_absence_return == claim.welcome) state->long_absence_return.reset();
  }
  if (caption) {
    const bool reminder = job.kind == JobKind::reminder;
    (void)platform::show_caption(job.id, job.source_name, claim.part.text, false, std::nullopt, reminder, 0);
  }
  state.unlock();
  if (index + 1 < progress.parts.size()) {
    start_prefetch(services, claim.settings, claim.fingerprint, job.id, claim.revision, progress.parts[index + 1]);
  }
  services.notify_changed();
  co_return true;
}

// The last look with fresh settings and the job as stored, under the
// mutex; the part plays only while the claim still holds.
boost::asio::awaitable<Result<bool>> start_after_last_look(const Claim& claim,
                                                           const domain::model::SpeechProgress& progress,
                                                           std::uint64_t index, UnstoredAudio& unstored) {
  const DeliveryServices& services = claim.services;
  const Job& job = claim.job;
  auto fresh_settings = co_await services.settings.copy();
  if (!fresh_settings) co_return std::unexpected(fresh_settings.error());
  auto now_state = co_await services.delivery.lock();
  if (!now_state) co_return std::unexpected(now_state.error());
  auto allowed = co_await job_still_allowed(claim.db, job.id);
  if (!allowed) co_return std::unexpected(allowed.error());
  if (!*allowed) {
    now_state->unlock();
    platform::discard_result("reset_player", co_await playback::reset_player(services, job.id));
    co_return true;
  }
  const Job& current = **allowed;
  if ((*now_state)->player.job_id != job.id || (*now_state)->state_revision != claim.revision) {
    if (!(*now_state)->player.job_id || (*now_state)->player.job_id == job.id) {
      auto cancel = [worker = services.audio] { return worker.cancel_through(); };
      auto cancelled = co_await runtime::run_blocking(std::move(cancel));
      if (cancelled) platform::discard_result("cancel_through", *cancelled);
    }
    co_return true;
  }
  auto stored_source = co_await db_jobs::source_by_id(claim.db, job.source_id);
  if (!stored_source) co_return std::unexpected(stored_source.error());
  const Reason hold = start_hold_reason(claim, *fresh_settings, **now_state, current, *stored_source);
  if (!may_start_now(current, *stored_source, hold, claim.context.now_ms())) {
    now_state->unlock();
    co_return co_await claim.finish(hold.value_or(kConditionsChangedText));
  }
  co_return co_await play_loaded_part(claim, *now_state, *fresh_settings, progress, index, unstored);
}

}  // namespace

boost::asio::awaitable<Result<bool>> start_job_speech(const DeliveryServices& services, DeliveryAccess state,
                                                      Settings settings, Job job, domain::model::Source source,
                                                      std::string fingerprint, playback::ActionContext context) {
  (void)source;  // the pass's copy; the start re-reads the stored one
  const std::optional<std::int64_t> welcome = job.replay_of ? std::nullopt : state->long_absence_return;
  auto offer = co_await speech_offer(services, state, settings, job, fingerprint, welcome);
  if (!offer) co_return false;
  const storage::Database urgent = services.db.urgent();
  auto prepared = co_await prepare_and_claim(urgent, job.id, *std::move(offer));
  if (!prepared) co_return std::unexpected(prepared.error());
  const domain::model::SpeechProgress& progress = prepared->progress;
  if (progress.next >= progress.parts.size()) {
    state.unlock();
    auto completed = co_await storage::db_playback::complete_briefing(services.db, job.id);
    if (!completed) co_return std::unexpected(completed.error());
    co_return false;
  }
  if (!prepared->claimed) co_return false;
  const std::uint64_t index = progress.next;
  Claim claim{services, urgent, settings, job, fingerprint, context, progress.parts[index], state->state_revision,
              welcome};
  show_claimed(services, state, job, progress, index);

  auto prefetch = prefetch_subscribe(services.delivery, job.id, claim.part.key);
  std::optional<std::string> audio;
  if (auto settled = co_await stored_or_prefetched_audio(claim, prefetch, audio)) co_return *settled;
  UnstoredAudio unstored;
  Settled settled = co_await load_into_player(claim, std::move(audio), unstored);
  if (!settled) settled = co_await briefing_still_valid(claim);
  if (!settled) settled = co_await start_after_last_look(claim, progress, index, unstored);
  if (unstored) {
    storage::discard_result("store_speech_audio", co_await db_content::store_speech_audio(
                                                      services.db, job.id, claim.part.key, to_blob(*unstored)));
  }
  co_return std::move(*settled);
}

}  // namespace vurn::app::scheduler
