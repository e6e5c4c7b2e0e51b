/*
 * Turns a JSON patch into the settings in force. update_settings takes the configuration lock,
 * checks the revision and lets a mute act early; apply_settings_patch then holds the settings
 * write lock while derive_settings computes the new values and commit_settings changes the host
 * and saves. Derived carries two versions: the one that is saved and the one with the
 * environment's overrides, which is validated and installed. After the write lock is released,
 * follow_settings brings audio, playback, presence and camera into line. Locks nest in the order
 * configuration, settings, delivery.
 */
#include "app/core/settings_update/settings_update.h"

#include <algorithm>
#include <array>
#include <limits>
#include <optional>
#include <vector>
#include <string>
#include <string_view>
#include <utility>

#include "app/core/core_texts.h"
#include "app/core/providers/provider_config.h"
#include "app/core/settings_update/runtime_effects.h"
#include "app/core/startup_sweeps.h"
#include "app/live_mail/code_alert.h"
#include "app/playback/player_actions.h"
#include "domain/minimax/minimax_site.h"
#include "domain/model/calendar_ics_url.h"
#include "domain/text/white_space.h"
#include "domain/url/url_origin.h"
#include "integrations/speech/speech_credentials.h"
#include "platform/camera/camera_worker.h"
#include "platform/camera/selection.h"
#include "platform/log/discarded_result.h"
#include "storage/config/settings_overrides.h"
#include "storage/database/discarded_result.h"
#include "storage/stores/content/state.h"
#include "storage/stores/jobs/actions.h"
#include "storage/stores/meta/service_markers.h"
#include "storage/stores/meta/values.h"
#include "storage/stores/revisions/configuration_revision.h"
#include "storage/stores/settings/save.h"
#include "storage/stores/settings/revision.h"

namespace vurn::app::core {

namespace json = domain::json;
using domain::model::Settings;
using domain::model::SpeechSettings;

namespace {


// Objects merge key by key; any other patch value replaces the target.
void merge_json(json::Value& target, const json::Value& patch) {
  // A null in the patch is stored as null rather than removing the key, and an array replaces the
  // old one whole. Target {"a":{"x":1,"y":2}} with patch {"a":{"x":5}} recurses into "a" and gives
  // {"a":{"x":5,"y":2}}.
  if (!patch.is_object() || !target.is_object()) {
    target = patch;
    return;
  }
  json::Object& into = target.as_object();
  for (const auto& [key, value] : patch.as_object()) {
    auto found = into.find(key);
    if (found == into.end()) {
      into.emplace(key, value);
    } else {
      merge_json(found->second, value);
    }
  }
}

// Follows the path one key at a time: speech, voice_id is found only if the patch has speech and
// voice_id within it. The type of the value found is not looked at.
bool has_member(const json::Value& patch, std::initializer_list<std::string_view> path) {
  const json::Value* at = &patch;
  for (std::string_view key : path) {
    at = at->find(key);
    if (at == nullptr) return false;
  }
  return true;
}

// What the patch itself names, noted before it is merged.
struct PatchFlags {
  bool shortcuts = false;
  bool theme = false;
  bool output_language = false;
  bool voice = false;
  bool speed = false;
  bool pitch = false;
  bool rules = false;
  bool tone = false;
  bool unmute_only = false;
  // An exact match on the keys of speech.profiles in the patch, so the language has to be passed
  // in its normalized form, as apply_voice_profiles does.
  bool profile_for_language(std::string_view language) const {
    for (const std::string& key : profile_keys) {
      if (key == language) return true;
    }
    return false;
  }
  std::vector<std::string> profile_keys;
};

PatchFlags patch_flags(const json::Value& patch, const Settings& base) {
  PatchFlags flags;
  flags.shortcuts = patch.find("shortcuts") != nullptr;
  flags.theme = patch.find("theme") != nullptr;
  const json::Value* language = patch.find("output_language");
  // Compared with the base settings, so a client that sends back a whole document with the
  // language unchanged does not set off a voice switch.
  flags.output_language = language && language->is_string() && language->as_string() != base.output_language;
  flags.voice = has_member(patch, {"speech", "voice_id"});
  flags.speed = has_member(patch, {"speech", "speed"});
  flags.pitch = has_member(patch, {"speech", "pitch"});
  flags.rules = has_member(patch, {"speech", "pronunciation_dict", "rules"});
  flags.tone = has_member(patch, {"speech", "pronunciation_dict", "tone"});
  const json::Value* speech = patch.find("speech");
  const json::Value* profiles = speech ? speech->find("profiles") : nullptr;
  if (profiles && profiles->is_object()) {
    for (const auto& [key, value] : profiles->as_object()) flags.profile_keys.push_back(key);
  }
  const json::Value* muted = patch.find("muted");
  // {"muted": false} without muted_until also ends a running timed mute. mute_for_minutes sends
  // both keys, so its deadline is kept.
  flags.unmute_only = muted && muted->is_bool() && !muted->as_bool() && patch.find("muted_until") == nullptr;
  return flags;
}


// A key stored for an endpoint stays bound to it when the endpoint moves; a
// key of the launch environment was stored for none, so it follows.
void bind_credential_origins(const storage::Database& db, const Settings& old, Settings& next) {
  // `origin` points into the new settings, so writing through it records the binding there.
  struct Binding {
    std::string_view slot;
    std::string old_url;
    std::string new_url;
    std::optional<std::string>* origin;
  };
  // The fallback entry compares effective addresses, worked out from the whole summary settings
  // rather than read from a single field.
  std::array<Binding, 3> bindings{{
      {"tts_openai", old.speech.openai.base_url, next.speech.openai.base_url, &next.speech.openai.credential_origin},
      {"summary", old.summary.base_url, next.summary.base_url, &next.summary.credential_origin},
      {"summary_fallback", domain::model::effective_fallback_base_url(old.summary),
       domain::model::effective_fallback_base_url(next.summary),
       &next.summary.fallback_credential_origin},
  }};
  for (Binding& binding : bindings) {
    std::optional<std::string> before = domain::url::url_origin(binding.old_url);
    // Only a change of origin counts: a new path under the same origin needs no binding. An origin
    // already recorded is kept, so after several moves it still names the place the key was saved
    // for.
    if (before == domain::url::url_origin(binding.new_url) || binding.origin->has_value()) continue;
    if (credential_from_launch(db, binding.slot)) continue;
    auto stored = read_credential(db, binding.slot);
    if (stored && stored->has_value()) *binding.origin = before;
  }
}

// Keeps the active voice and the profile of the output language in step. If the language changed
// and the patch names no voice, speed or pitch, the language's profile becomes active. If the
// patch edits that profile, it fills whichever of the three the patch left out. If only active
// values are given, they go into the profile. For example, a profile speed of 1.2 sent together
// with speech.speed 1.0 ends as 1.0 in both places, since the active value wins and is stored
// back.
void apply_voice_profiles(Settings& next, const PatchFlags& flags) {
  SpeechSettings& speech = next.speech;
  const std::string language(domain::model::normalized_language(next.output_language));
  domain::model::ensure_language_profile(speech, language);
  const bool voice_given = flags.voice || flags.speed || flags.pitch;
  if (flags.output_language && !voice_given) {
    domain::model::profile_voice_for_language(speech, language);
  } else if (flags.profile_for_language(language)) {
    const domain::model::SpeechProfile profile = domain::model::default_voice_for_language(speech, language);
    if (!flags.voice) speech.voice_id = profile.voice_id;
    if (!flags.speed) speech.speed = profile.speed;
    if (!flags.pitch) speech.pitch = profile.pitch;
    domain::model::store_language_profile(speech, language);
  } else if (voice_given) {
    domain::model::store_language_profile(speech, language);
  }
}

// A true result makes apply_settings_patch wake the refresh service's waiters once the new
// settings are installed.
bool calendar_changed(const Settings& a, const Settings& b) {
  return a.calendar_enabled != b.calendar_enabled || a.calendar_ics_url != b.calendar_ics_url ||
         a.calendar_meeting_guard != b.calendar_meeting_guard ||
         a.calendar_pre_meeting_minutes != b.calendar_pre_meeting_minutes ||
         a.morning_briefing_enabled != b.morning_briefing_enabled;
}

// The MiniMax site rules: the original endpoint may only be recorded once,
// as the endpoint in force, and a move to another fixed site needs a voice
// test of exactly these settings.
boost::asio::awaitable<Result<void>> check_minimax_site(SettingsUpdateServices core, const Settings& old, const Settings& next) {
  const auto& before = old.speech.original_endpoint;
  const auto& after = next.speech.original_endpoint;
  // The recorded endpoint may stay as it is, or go from none to exactly the base address in force
  // before the patch. Changing or clearing a recorded one is refused, as is recording any other
  // address.
  if (before != after && !(!before && after == old.speech.base_url)) co_return fail(kOriginalEndpointChangedText);
  // A voice test is asked for only when an original endpoint is recorded and the speech address
  // moves; a move to a custom endpoint passes without one.
  if (!after || next.speech.base_url == old.speech.base_url) co_return Result<void>{};
  if (domain::minimax_site(domain::model::minimax_endpoints(next.speech)) == "minimax_custom") {
    co_return Result<void>{};
  }
  auto passed = co_await integrations::speech::voice_test_passed(core.db, next, speech_key_lookup(core.db));
  if (!passed) co_return std::unexpected(passed.error());
  if (!*passed) co_return fail(kMinimaxRetestText);
  co_return Result<void>{};
}

// Two speech settings count as equal when their signature forms are, so a field matters here only
// if that form carries it.
bool speech_changed(const Settings& a, const Settings& b) {
  return a.speech.serialize_for_signature() != b.speech.serialize_for_signature();
}

// True only on the step from no running timed mute to a running one. With now at 1000, a deadline
// going from 900 to 5000 is a start, while 3000 to 5000 merely extends a mute already running.
bool temporary_mute_started(const Settings& old, const Settings& next, std::int64_t now) {
  const bool before = old.muted_until && *old.muted_until > now;
  const bool after = next.muted_until && *next.muted_until > now;
  return after && !before;
}

bool switched_on(bool before, bool after) { return !before && after; }

// Decides whether follow_settings cuts the current playback and marks the backlog pending. The
// first group of fields counts for a change in either direction.
bool delivery_rules_changed(const Settings& old, const Settings& next, bool muted_changed, std::int64_t now) {
  const bool started = temporary_mute_started(old, next, now);
  if (speech_changed(old, next) || old.caption_mode != next.caption_mode ||
      old.output_language != next.output_language || old.presence_enabled != next.presence_enabled ||
      old.quiet_schedule_enabled != next.quiet_schedule_enabled || old.quiet_start != next.quiet_start ||
      old.quiet_end != next.quiet_end || old.camera_assist_enabled != next.camera_assist_enabled ||
      old.idle_seconds != next.idle_seconds || old.camera_device_id != next.camera_device_id ||
      old.output_device != next.output_device) {
    return true;
  }
  // For these four only the step from off to on counts; switching one off does not by itself
  // interrupt playback.
  if (switched_on(old.pause_during_meetings, next.pause_during_meetings) ||
      switched_on(old.pause_during_camera, next.pause_during_camera) ||
      switched_on(old.respect_system_focus, next.respect_system_focus) ||
      switched_on(old.require_headphones, next.require_headphones)) {
    return true;
  }
  // While the new settings are unmuted, only a fresh timed mute counts. While they are muted, it
  // counts if the old settings were not, if the delivery state disagreed, or if a timed mute began
  // as well; staying muted with nothing else changed does not.
  if (!next.muted) return started;
  return !old.muted || muted_changed || started;
}

// The settings that apply_settings_patch derived, and what it noted.
struct Derived {
  // The settings in force before the patch, used for comparisons and for putting the host back.
  Settings old;
  Settings stored;     // N: what is saved
  Settings in_force;   // F: N with the overrides
  PatchFlags flags;
  bool calendar = false;
};

// The first half: the new settings from the patch, with nothing outside the
// call changed yet. Runs under the settings write lock.
boost::asio::awaitable<Result<Derived>> derive_settings(SettingsUpdateServices core, const Settings& old, json::Value patch) {
  Derived d;
  d.old = old;
  Settings base;
  // The patch goes onto the stored settings, because those in force carry environment overrides
  // that would otherwise be saved as if the user had chosen them. Without a configuration store
  // the settings in force are the base.
  if (core.db.config_store()) {
    auto loaded = co_await storage::db::load_settings(core.db);
    if (!loaded) co_return std::unexpected(loaded.error());
    base = std::move(*loaded);
  } else {
    base = old;
  }
  d.flags = patch_flags(patch, base);
  // Files the active voice under the old language before the patch can change the language; done
  // after the merge, it would land under the new one.
  domain::model::store_language_profile(base.speech, base.output_language);
  // The calendar link cannot be set through a settings patch. apply_settings_patch has already
  // refused a patch that is not an object, which as_object() relies on.
  patch.as_object().erase("calendar_ics_url");

  json::Value document = base.serialize();
  {
    auto state = co_await core.delivery.lock();
    if (!state) co_return std::unexpected(state.error());
    // Taken from the delivery state because a mute takes effect there before it is saved. A patch
    // that does not mention muted thus keeps the actual state instead of an outdated stored one.
    // The block ends the delivery lock before the slower steps below.
    document.set("muted", json::Value((*state)->muted));
  }
  merge_json(document, patch);
  // Set after the merge, so that neither the stored document nor the patch can bring these two
  // back; mute_pause_quiet_state has already turned them into muted.
  document.set("paused", json::Value(false));
  document.set("quiet", json::Value(false));
  auto merged = Settings::deserialize(document);
  if (!merged) co_return std::unexpected(merged.error());
  Settings next = std::move(*merged);

  // A link in force is carried over, so a patch about something else cannot lose it.
  if (!domain::text::is_blank(old.calendar_ics_url)) {
    next.calendar_ics_url = old.calendar_ics_url;
    co_await migrate_legacy_calendar_ics(core.db, next, false);
  }
  // The origins come from the settings in force and replace whatever the merge brought in, so a
  // patch cannot rebind a key to another address. This has to precede bind_credential_origins,
  // which skips slots that already have an origin.
  next.speech.openai.credential_origin = old.speech.openai.credential_origin;
  next.summary.credential_origin = old.summary.credential_origin;
  next.summary.fallback_credential_origin = old.summary.fallback_credential_origin;
  bind_credential_origins(core.db, old, next);
  if (d.flags.unmute_only) next.muted_until.reset();
  // Rules and tone act as alternatives: a patch that names one clears the other, and a patch that
  // names both keeps both.
  if (d.flags.rules && !d.flags.tone) next.speech.pronunciation_dict.tone.clear();
  if (d.flags.tone && !d.flags.rules) next.speech.pronunciation_dict.rules.clear();
  apply_voice_profiles(next, d.flags);
  // A link equal to the one in force is not validated again. For a different one the cached feeds
  // are dropped too, as they came from the previous link.
  if (next.calendar_ics_url != old.calendar_ics_url) {
    auto link = domain::model::validate_calendar_ics_url(next.calendar_ics_url);
    if (!link) co_return std::unexpected(link.error());
    next.calendar_ics_url = std::move(*link);
    reset_calendar_cache();
  }
  d.calendar = calendar_changed(old, next);

  // The overrides go onto a copy, which leaves `next` fit for saving. Validation and the site
  // check look at the copy, since those are the values the service will run with.
  Settings in_force = next;
  const storage::Environment* env = core.environment().get();
  storage::summary_base_url_override(in_force, env);
  storage::apply_env_overrides(in_force, env);
  if (auto problem = in_force.validate()) co_return fail(*problem);
  if (auto site = co_await check_minimax_site(core, old, in_force); !site) co_return std::unexpected(site.error());
  d.stored = std::move(next);
  d.in_force = std::move(in_force);
  co_return d;
}

// Puts back what the host changed for a refused patch; its own failures
// are ignored, the patch's error stands.
boost::asio::awaitable<void> restore_host(SettingsUpdateServices core, const Derived& d, bool shortcuts, bool autostart) {
  if (!core.host) co_return;
  if (shortcuts) {
    // The arguments are the reverse of those in commit_settings: from the new shortcuts back to
    // the old ones.
    platform::discard_result("apply_shortcuts",
                             co_await core.host->apply_shortcuts(d.in_force.shortcuts, d.old.shortcuts));
  }
  if (autostart) platform::discard_result("set_autostart", core.host->set_autostart(d.old.autostart));
}

// The second half up to the install, under the settings write lock:
// shortcuts, the early delivery mute, autostart, the save.
// Answers whether the delivery's mute differed from the new settings.
boost::asio::awaitable<Result<bool>> commit_settings(SettingsUpdateServices core, const Derived& d,
                                                     std::optional<std::uint64_t> expected_revision) {
  const Settings& next = d.in_force;
  // The shortcuts are the first outside change, so a refusal here returns without calling
  // restore_host.
  if (d.flags.shortcuts && core.host) {
    if (auto applied = co_await core.host->apply_shortcuts(d.old.shortcuts, next.shortcuts); !applied) {
      co_return std::unexpected(applied.error());
    }
  }
  bool muted_changed = false;
  {
    auto state = co_await core.delivery.lock();
    if (!state) co_return std::unexpected(state.error());
    // Noted before the state is altered below. Afterwards both sides agree, and
    // delivery_rules_changed could no longer tell that they had differed.
    muted_changed = (*state)->muted != next.muted;
    // Only a mute is brought forward. An unmute waits for follow_settings, which runs after the
    // save has succeeded.
    if (muted_changed && next.muted) {
      // The delivery lock is free while the audio is muted, so `state` must not be used past this
      // line; the writes below go through the newly taken guard.
      state->unlock();
      core.audio.set_muted(true);
      auto again = co_await core.delivery.lock();
      if (!again) co_return std::unexpected(again.error());
      (*again)->muted = true;
      (*again)->check_requested = false;
      (*again)->state_revision += 1;
      (*again)->released_jobs.clear();
    }
  }
  const bool autostart = d.old.autostart != next.autostart;
  if (autostart && core.host) {
    if (auto applied = core.host->set_autostart(next.autostart); !applied) {
      // Autostart itself was refused, so only the shortcuts are put back.
      co_await restore_host(core, d, d.flags.shortcuts, false);
      co_return std::unexpected(applied.error());
    }
  }
  storage::db_settings::SettingsSave save;
  // The version without environment overrides is the one written to the store.
  save.settings = d.stored;
  save.expected_revision = expected_revision;
  save.theme_explicit = d.flags.theme;
  // Marks only the step from off to on; notifications that were already enabled leave it false.
  save.notifications_enabled_now = !d.old.notifications_enabled && next.notifications_enabled;
  // The save follows the host's steps because restore_host can undo those if the save fails, for
  // instance on a revision conflict.
  auto saved = co_await storage::db_settings::save_settings(core.db, std::move(save));
  if (!saved) {
    co_await restore_host(core, d, d.flags.shortcuts, autostart);
    co_return std::unexpected(saved.error());
  }
  co_return muted_changed;
}

// A true result makes apply_settings_patch queue the translations again. The versions in force are
// compared, so a difference hidden by an override has no effect.
bool translations_affected(const Settings& a, const Settings& b) {
  return a.output_language != b.output_language || a.summary.base_url != b.summary.base_url ||
         a.summary.model != b.summary.model || a.summary.context_tokens != b.summary.context_tokens;
}

// After the settings write lock: the running service follows the settings.
boost::asio::awaitable<Result<void>> follow_settings(SettingsUpdateServices core, const Derived& d, bool muted_changed) {
  // Runs after the save and the install, so an error returned from here does not mean that the old
  // settings still hold.
  const Settings& old = d.old;
  const Settings& next = d.in_force;
  {
    auto state = co_await core.delivery.lock();
    if (!state) co_return std::unexpected(state.error());
    // The requested mute may have moved on while this patch was being saved. If the user muted in
    // the meantime, set_muted has already silenced the audio, and an older patch with muted false
    // must not turn it back on; only a request that still matches is applied.
    if (auto requested = core.delivery.muted.lock(); requested && **requested == next.muted) {
      (*state)->muted = next.muted;
      core.audio.set_muted(next.muted);
    }
    // Where there is a host, commit_settings has had it accept the new shortcuts, so an earlier
    // shortcut error no longer applies.
    if (d.flags.shortcuts) {
      (*state)->shortcut_error.reset();
      (*state)->unavailable_components.erase("shortcuts");
    }
    // The block was noted under the previous speech settings, so a change to them clears it.
    if (speech_changed(old, next)) (*state)->tts_billing_blocked.reset();
  }
  if (delivery_rules_changed(old, next, muted_changed, core.clock().now_ms())) {
    // The sound is cut first, then the player's item is finished with the reason, and then the
    // backlog is marked pending in the database.
    core.audio.interrupt();
    if (auto finished = co_await playback::finish_playback(core.player(), kDeliveryRulesChangedText); !finished) {
      co_return std::unexpected(finished.error());
    }
    if (auto marked = co_await storage::db::mark_backlog_pending(core.db); !marked) {
      co_return std::unexpected(marked.error());
    }
  }
  const bool camera = old.camera_device_id != next.camera_device_id;
  // A presence found under the old settings may not hold under the new ones, so it returns to
  // unknown and the last verified time is forgotten.
  if (old.presence_enabled != next.presence_enabled || old.camera_assist_enabled != next.camera_assist_enabled ||
      old.idle_seconds != next.idle_seconds || camera) {
    auto state = co_await core.delivery.lock();
    if (!state) co_return std::unexpected(state.error());
    (*state)->set_presence(domain::model::UserPresence::unknown, kPresenceSettingsChangedText, core.clock().now_ms());
    (*state)->last_verified_instant.reset();
  }
  // Camera work is cancelled before the stored selection is reset, and a failed cancel leaves the
  // selection alone.
  if (camera) {
    if (auto cancelled = platform::camera::cancel_camera_for_session_state(std::nullopt); !cancelled) {
      co_return cancelled;
    }
    // A file removal: short enough for the runtime thread.
    if (auto reset = platform::camera::reset_camera_selection(); !reset) co_return reset;
  }
  // Comes last, so whoever wakes finds the delivery state already brought into line.
  core.notify_changed();
  co_return Result<void>{};
}

}  // namespace

// The calendar link is treated as a credential, so it is left out of the JSON made here.
json::Value public_settings_value(const Settings& settings) {
  json::Value value = settings.to_json_value();
  if (value.is_object()) value.as_object().erase("calendar_ics_url");
  return value;
}

// Turns paused and quiet into muted, unless the patch names muted itself. {"paused": true} gives
// muted true and {"quiet": false} gives muted false; a value that is not a boolean counts as
// false. A patch with none of the three gets no muted, so the current mute stays. A value that is
// not an object passes through for apply_settings_patch to refuse.
json::Value mute_pause_quiet_state(json::Value patch) {
  if (!patch.is_object()) return patch;
  if (patch.find("muted") == nullptr && (patch.find("paused") || patch.find("quiet"))) {
    const auto is_true = [&](std::string_view key) {
      const json::Value* v = patch.find(key);
      return v && v->is_bool() && v->as_bool();
    };
    patch.set("muted", json::Value(is_true("paused") || is_true("quiet")));
  }
  patch.set("paused", json::Value(false));
  patch.set("quiet", json::Value(false));
  return patch;
}

// Records the wanted state without waiting for the delivery lock. A mute silences the audio at
// once; for an unmute only the request is noted, and follow_settings opens the audio later.
void set_muted(SettingsUpdateServices core, bool muted) {
  auto requested = core.delivery.muted.lock();
  if (!requested) return;
  **requested = muted;
  if (muted) core.audio.set_muted(true);
}

boost::asio::awaitable<void> mark_delivery_muted(SettingsUpdateServices core) {
  std::optional<std::string> taken;
  {
    auto state = co_await core.delivery.lock();
    if (!state) co_return;
    // The delivery lock is taken before the requested mute, in the same order as in
    // follow_settings; reversing it in one place could deadlock.
    auto requested = core.delivery.muted.lock();
    // Checked again under both locks, since an unmute may have arrived after set_muted. A state
    // that is already muted is left alone, so its revision does not rise a second time.
    if (requested && **requested && !(*state)->muted) {
      (*state)->muted = true;
      (*state)->state_revision += 1;
      // Empties the player under the lock and keeps the job's id, so the database work can wait
      // until the lock is released.
      taken = std::exchange((*state)->player, domain::model::PlayerState::idle()).job_id;
      (*state)->released_jobs.clear();
      (*state)->check_requested = false;
    }
  }
  // The job taken off the player waits for the unmute; later steps no longer
  // see it as the current item. A store failure leaves it to the start-up
  // recovery, as for a lock.
  if (taken) {
    auto requeued = co_await storage::db_jobs::requeue_after_playback(core.db, *taken, kDeliveryRulesChangedText);
    storage::discard_result("requeue_after_playback", requeued);
  }
  core.notify_changed();
}

boost::asio::awaitable<Result<Settings>> apply_settings_patch(SettingsUpdateServices core, json::Value patch,
                                                              std::optional<std::uint64_t> expected_revision) {
  // Asked again although update_settings did so, because the service may have begun to stop during
  // the wait for the configuration lock.
  if (core.is_stopping()) co_return fail(kServiceStoppingText);
  if (!patch.is_object()) co_return fail(kSettingsPatchNotObjectText);
  auto checked = storage::strip_overridden_settings(std::move(patch), core.environment().get());
  if (!checked) co_return std::unexpected(checked.error());

  // Held from reading the old settings until the new ones are installed, so no other writer's
  // change can fall in between and be lost.
  auto guard = co_await await_settings_lock(core.settings);
  if (!guard) co_return std::unexpected(guard.error());
  // A copy, because the settings behind the guard are overwritten below while the old values are
  // still needed for comparison.
  const Settings old = *guard->settings;
  auto derived = co_await derive_settings(core, old, std::move(*checked));
  if (!derived) co_return std::unexpected(derived.error());

  auto muted_changed = co_await commit_settings(core, *derived, expected_revision);
  if (!muted_changed) co_return std::unexpected(muted_changed.error());
  *guard->settings = derived->in_force;
  if (translations_affected(old, derived->in_force)) {
    if (auto reset = co_await storage::db_content::requeue_translations(core.db); !reset) {
      co_return std::unexpected(reset.error());
    }
  }
  if (old.output_language != derived->in_force.output_language) {
    live_mail::apply_popup_texts(derived->in_force.output_language);
  }
  if (derived->calendar) core.refresh.wake.notify_all();
  // Released by hand rather than at the end of the function, so that readers are not held up while
  // follow_settings waits for playback. The release also publishes the new settings.
  guard->unlock();

  if (auto followed = co_await follow_settings(core, *derived, *muted_changed); !followed) {
    co_return std::unexpected(followed.error());
  }
  co_return derived->in_force;
}

boost::asio::awaitable<Result<Settings>> update_settings(SettingsUpdateServices core, json::Value patch,
                                                         std::optional<std::uint64_t> expected_revision) {
  if (core.is_stopping()) co_return fail(kServiceStoppingText);
  std::optional<runtime::LockGuard> held;
  // With an expected revision the lock and the check come first, so an outdated request fails
  // before it can mute anything. Without one the mute below acts at once, even while another save
  // holds the lock.
  if (expected_revision) {
    auto locked = co_await core.settings.config_lock.lock();
    if (!locked) co_return std::unexpected(locked.error());
    held.emplace(std::move(*locked));
    auto current = co_await storage::db_settings::settings_revision(core.db);
    if (!current) co_return std::unexpected(current.error());
    if (*current != *expected_revision) co_return fail(storage::db_revisions::kSettingsConflictText);
  }
  // Has to come before the look at muted, so that a patch with only paused or quiet set to true
  // also mutes early.
  patch = mute_pause_quiet_state(std::move(patch));
  if (const json::Value* muted = patch.find("muted"); muted && muted->is_bool()) {
    set_muted(core, muted->as_bool());
    if (muted->as_bool()) co_await mark_delivery_muted(core);
  }
  if (!held) {
    auto locked = co_await core.settings.config_lock.lock();
    if (!locked) co_return std::unexpected(locked.error());
    held.emplace(std::move(*locked));
  }
  // `held` lives until this await has finished, which keeps the configuration lock over the whole
  // update. The revision is passed on so that the save receives it too.
  co_return co_await apply_settings_patch(core, std::move(patch), expected_revision);
}

// Passes no revision, so a mute is not refused because the client's settings are outdated, and it
// silences the audio before waiting for the configuration lock.
boost::asio::awaitable<Result<Settings>> set_mute_state(SettingsUpdateServices core, json::Value patch) {
  co_return co_await update_settings(core, std::move(patch), std::nullopt);
}

boost::asio::awaitable<Result<void>> mute_for_minutes(SettingsUpdateServices core, std::int64_t minutes) {
  const std::int64_t now = std::max<std::int64_t>(core.clock().now_ms(), 0);
  // A span beyond the clock's range mutes until the end of it.
  std::int64_t until = 0;
  std::int64_t span = 0;
  // Anything below 2 minutes, zero and negatives included, counts as one. With now at 1000000, 5
  // minutes give 1300000 and 0 minutes give 1060000. If the product overflows, the addition is
  // skipped and the maximum is used.
  if (__builtin_mul_overflow(minutes >= 2 ? minutes : 1, std::int64_t{60000}, &span) ||
      __builtin_add_overflow(now, span, &until)) {
    until = std::numeric_limits<std::int64_t>::max();
  }
  // The sound has to be stopped here, because the patch carries muted false and set_muted
  // therefore does not silence the audio.
  core.audio.interrupt();
  json::Value patch(json::Object{});
  // A timed mute is kept as muted false plus a deadline, so it takes the place of a mute without
  // end.
  patch.set("muted", json::Value(false));
  patch.set("muted_until", json::Value(until));
  auto updated = co_await update_settings(core, std::move(patch), std::nullopt);
  if (!updated) co_return std::unexpected(updated.error());
  co_return Result<void>{};
}

}  // namespace vurn::app::core
