/*
 * Speaks a short sample on an audio worker of its own and records the voice as tested once it has
 * played out. A run copies and adjusts the settings, resolves the key, starts a worker, puts it in
 * the shared preview slot, then synthesizes, loads, starts and watches the sound. The slot is how
 * runs meet: a stop or a newer preview takes the worker out of it, and the older run notices that
 * its id is gone. The slot lock is released before a worker is interrupted, and audio commands run
 * on the blocking pool.
 */
#include "app/playback/voice_preview.h"

#include <cctype>
#include <utility>

#include "app/core/delivery/delivery_service.h"
#include "app/core/providers/provider_config.h"
#include "app/core/settings_service.h"
#include "app/playback/audio_call.h"
#include "app/history/history_guard.h"
#include "domain/model/speech_settings_for_site.h"
#include "domain/uuid_text.h"
#include "integrations/speech/registry.h"
#include "integrations/speech/speech_credentials.h"
#include "integrations/speech/synthesize.h"
#include "runtime/blocking.h"
#include "runtime/clock.h"
#include "storage/stores/meta/values.h"

namespace vurn::app::playback {
namespace {

namespace asio = boost::asio;
using domain::model::Settings;
using Answer = asio::awaitable<Result<std::string>>;

// Written as "true" after a sample has played to its end; a stopped or failed preview leaves it
// alone.
constexpr const char* kSampleCompletedKey = "sample_completed";

// The speech settings and the sample language a preview suffix asks for.
struct PreviewChoice {
  Settings settings;
  std::string language;
};

// Works on its own copy of the settings, so the changed voice or site applies to this preview
// alone. "lang_en" selects language "en"; "active" changes nothing; any other suffix is looked up
// as a site and keeps the configured output language.
Result<PreviewChoice> choose(Settings settings, std::string_view suffix) {
  if (suffix.starts_with("lang_")) {
    if (suffix != "lang_zh" && suffix != "lang_en") return fail(kUnsupportedPreviewLanguageText);
    std::string language(suffix.substr(5));
    domain::model::profile_voice_for_language(settings.speech, language);
    return PreviewChoice{std::move(settings), std::move(language)};
  }
  std::string language = settings.output_language;
  if (suffix != "active") {
    auto site = domain::model::speech_settings_for_site(settings.speech, suffix);
    if (!site) return std::unexpected(site.error());
    settings.speech = std::move(*site);
  }
  return PreviewChoice{std::move(settings), std::move(language)};
}

// Any language other than "en" gets the Chinese sentence, including an output language that is
// neither.
std::string_view sample_text(std::string_view language) {
  return language == "en" ? "Hello, this is VURN." : "你好，我是 VURN。";
}

// One blocking worker command on the blocking pool.
template <class F>
asio::awaitable<Result<void>> on_worker(const AudioWorker& worker, F command) {
  // The closure holds its own worker handle and the command, so the pool thread does not reach
  // into the coroutine's variables.
  auto work = [worker, command = std::move(command)]() mutable -> Result<void> { return command(worker); };
  auto answer = co_await runtime::run_blocking(std::move(work));
  // Two failures are kept apart: an empty outer answer means the blocking call itself did not
  // complete, while the inner result is the command's own.
  if (!answer) co_return fail(kAudioWorkerUnavailableText);
  co_return std::move(*answer);
}

// The outcome is dropped because the callers are already ending or replacing the preview and have
// their own answer to give.
asio::awaitable<void> interrupt(const AudioWorker& worker) {
  auto stop = [](const AudioWorker& w) -> Result<void> {
    w.interrupt();
    return {};
  };
  auto stopped = co_await on_worker(worker, std::move(stop));
  (void)stopped;
}

asio::awaitable<Result<PlaybackStatus>> output_status(const AudioWorker& worker) {
  auto work = [worker]() { return worker.check_output(); };
  auto answer = co_await runtime::run_blocking(std::move(work));
  if (!answer) co_return fail(kAudioWorkerUnavailableText);
  co_return std::move(*answer);
}

// Whether the slot still holds this preview. False when the slot is broken.
asio::awaitable<bool> still_active(const PreviewServices& services, const std::string& id) {
  auto slot = co_await services.delivery.preview_slot.lock();
  co_return slot && (**slot) && (**slot)->id == id;
}

// A delivery state that cannot be locked counts as muted, so the preview stays silent in doubt.
asio::awaitable<bool> delivery_muted(const PreviewServices& services) {
  auto state = co_await services.delivery.lock();
  co_return !state || (*state)->muted;
}

asio::awaitable<bool> caption_only(const PreviewServices& services) {
  auto current = co_await services.settings.copy();
  co_return current && current->caption_mode == domain::model::CaptionMode::only;
}

// The service stops, the settings turned caption-only or the player muted.
asio::awaitable<bool> playback_unwanted(const PreviewServices& services) {
  if (services.stopping.load()) co_return true;
  const bool captions = co_await caption_only(services);
  if (captions) co_return true;
  const bool muted = co_await delivery_muted(services);
  co_return muted;
}

// Steps from synthesis to the end of playback; the caller owns the slot.
Answer play_sample(const PreviewServices& services, const control::RequestContext* caller, const std::string& id,
                   const AudioWorker& worker, PreviewChoice choice, integrations::speech::SpeechProviderConfig config,
                   const PreviewOptions& options) {
  // Signed before playing from the same settings and key that are used for synthesis, but stored
  // only after the sample was heard. A settings change during playback therefore cannot mark an
  // unheard voice as tested.
  const std::string signature = integrations::speech::sign_voice_test(choice.settings.speech,
                                                                      config.api_key.value_or(""));
  const std::string& provider = choice.settings.speech.provider;
  if (integrations::speech::SpeechRegistry::find(provider) == nullptr) {
    co_return fail("Unsupported TTS provider: " + provider);
  }
  config.settings = choice.settings;
  std::string text(sample_text(choice.language));
  auto audio = co_await integrations::speech::synthesize_with_provider(config, choice.language, std::move(text));
  if (!audio) co_return fail(audio.error().message);

  const std::string device = choice.settings.output_device;
  // Loading and starting are separate commands, so that the checks between them can still refuse
  // without a sound having been played.
  const float volume = choice.settings.speech.volume;
  // Named callables: g++ 12 may destroy a temporary of a co_await expression twice.
  auto load = [bytes = std::move(*audio), device, volume](const AudioWorker& w) mutable {
    return w.play_bytes(std::move(bytes), device, volume);
  };
  auto loaded = co_await on_worker(worker, std::move(load));
  if (!loaded) co_return std::unexpected(loaded.error());

  // Checked only now because synthesis may take a while: the history lock, the session, the mute
  // or the caption mode can have changed since the request came in.
  if (auto open = co_await history::history_unlocked(services.delivery, *services.db.clock(), caller); !open) co_return std::unexpected(open.error());
  // Declared in this scope because `system` may refer to it below.
  const platform::NativeSystemState native;
  const platform::SystemState& system = options.system_state ? *options.system_state : native;
  const bool unwanted = co_await playback_unwanted(services);
  if (unwanted || platform::state_locked(system.read())) co_return fail(kPreviewNotNowText);
  {
    // Held around the start, so that a stop or a newer preview comes either
    // before it (this one fails) or after it (and interrupts the playback).
    auto slot = co_await services.delivery.preview_slot.lock();
    if (!slot) co_return std::unexpected(slot.error());
    if (!(**slot) || (**slot)->id != id) co_return fail(kPreviewStoppedText);
    const bool duck = choice.settings.duck_other_audio;
    auto start = [duck](const AudioWorker& w) { return w.play(duck); };
    auto started = co_await on_worker(worker, std::move(start));
    if (!started) co_return std::unexpected(started.error());
  }

  // Each round waits first, by default 100 ms, then asks whether the preview is still wanted, and
  // only then whether the sound has finished. With that order, a preview already taken out of the
  // slot ends as stopped, whatever its worker reports.
  for (;;) {
    const runtime::Clock& clock = *services.db.clock();
    co_await clock.wait_until(clock.steady_now() + options.watch_interval);
    const bool unwanted_now = co_await playback_unwanted(services);
    bool active = !unwanted_now;
    if (active) active = co_await still_active(services, id);
    if (!active) {
      co_await interrupt(worker);
      co_return fail(kPreviewStoppedText);
    }
    auto status = co_await output_status(worker);
    if (!status) co_return std::unexpected(status.error());
    if (status->finished) break;
  }

  auto key = integrations::speech::voice_test_key(choice.settings);
  if (!key) co_return std::unexpected(key.error());
  // The two values are written one after the other. If the second write fails, the tested voice
  // stays recorded, but the request reports the error and nobody is notified.
  auto stored = co_await storage::db::set_meta_value(services.db, *key, signature);
  if (!stored) co_return std::unexpected(stored.error());
  auto heard = co_await storage::db::set_meta_value(services.db, kSampleCompletedKey, "true");
  if (!heard) co_return std::unexpected(heard.error());
  services.delivery.notify_changed();
  co_return std::string("completed");
}

// Answers "stopped" also when the slot is empty or holds another id, so a late stop does no harm
// to a newer preview. Taking the worker out of the slot under the lock is what tells the running
// preview to end; the interrupt follows after the unlock.
Answer stop_preview(const PreviewServices& services, const std::string& id) {
  std::optional<AudioWorker> stopped;
  {
    auto slot = co_await services.delivery.preview_slot.lock();
    if (!slot) co_return std::unexpected(slot.error());
    if (**slot && (**slot)->id == id) {
      stopped = std::move((**slot)->audio);
      (**slot).reset();
    }
  }
  if (stopped) co_await interrupt(*stopped);
  co_return std::string("stopped");
}

}  // namespace

std::optional<std::string> canonical_preview_id(std::string_view text) {
  if (!domain::is_uuid_text(text)) return std::nullopt;
  std::string_view rest = text;
  // The prefix has to go before the digits are collected, because the "d" in "uuid" is itself a
  // hex digit and would make 33 of them. Hyphens and braces drop out in the loop.
  if (rest.starts_with("urn:uuid:")) rest.remove_prefix(9);
  std::string hex;
  for (char c : rest) {
    if (std::isxdigit(static_cast<unsigned char>(c))) hex += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return hex;
}

Answer run_voice_preview(PreviewServices services, const control::RequestContext* caller, std::string suffix,
                         std::string preview_id, PreviewOptions options) {
  // Handled before any settings are read, so a preview can be stopped even when the settings would
  // refuse to start one.
  if (suffix == "stop") co_return co_await stop_preview(services, preview_id);

  std::optional<PreviewChoice> choice;
  std::optional<integrations::speech::SpeechProviderConfig> config;
  {
    // Held from the settings copy to the key lookup, so both are read under one lock, and released
    // at the end of the scope, before any synthesis or audio work.
    auto held = co_await services.settings.config_lock.lock();
    if (!held) co_return std::unexpected(held.error());
    auto settings = co_await services.settings.copy();
    if (!settings) co_return std::unexpected(settings.error());
    auto chosen = choose(std::move(*settings), suffix);
    if (!chosen) co_return std::unexpected(chosen.error());
    if (chosen->settings.caption_mode == domain::model::CaptionMode::only) co_return fail(kPreviewCaptionOnlyText);
    // Written as a negated comparison so that a NaN volume is refused along with zero and negative
    // ones. This is the mute in the settings; the player's own mute is checked just before
    // playback.
    if (chosen->settings.muted || !(chosen->settings.speech.volume > 0.0F)) co_return fail(kPreviewMutedText);
    auto resolved =
        integrations::speech::resolve_speech_credential(chosen->settings, core::speech_key_lookup(services.db));
    if (!resolved) co_return fail(resolved.error().message);
    choice = std::move(*chosen);
    config = std::move(*resolved);
  }

  auto worker = services.audio_output ? start_audio_worker(services.audio_output, services.db.clock())
                                    : start_audio_worker(services.db.clock());
  // Returning here leaves a preview that is already playing undisturbed, since the slot has not
  // been touched yet.
  if (!worker) co_return std::unexpected(worker.error());
  std::optional<AudioWorker> replaced;
  {
    auto slot = co_await services.delivery.preview_slot.lock();
    if (!slot) co_return std::unexpected(slot.error());
    // Old and new worker change places under one lock, so no other request finds the slot empty in
    // between. The old one is silenced after the unlock, since that waits for the blocking pool.
    if (**slot) replaced = std::move((**slot)->audio);
    **slot = core::PreviewSlot{preview_id, *worker};
  }
  if (replaced) {
    co_await interrupt(*replaced);
    // Drops the handle now; otherwise this coroutine would keep the replaced worker until its own
    // preview ends.
    replaced.reset();
  }

  auto answer =
      co_await play_sample(services, caller, preview_id, *worker, std::move(*choice), std::move(*config), options);

  // Every way out leaves the slot to a newer preview or empty.
  std::optional<AudioWorker> released;
  {
    auto slot = co_await services.delivery.preview_slot.lock();
    if (slot && **slot && (**slot)->id == preview_id) {
      // Moved out so that this handle is destroyed after the slot lock is released. The id test
      // protects a newer preview's entry, and the answer is returned even if the slot could not be
      // locked.
      released = std::move((**slot)->audio);
      (**slot).reset();
    }
  }
  co_return answer;
}

}  // namespace vurn::app::playback
