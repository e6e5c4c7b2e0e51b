/*
 * Plays PCM through PulseAudio behind the AudioOutput interface. The output keeps one server
 * connection and hands it to each stream it opens; a stream combines it with a sink name to open
 * players, and each player wraps one PulsePlayer. Streams share ownership of the connection, so
 * one that is already open keeps its own when the output connects again. Ducking bypasses
 * PulseAudio and goes to the native audio functions.
 */
#include "app/playback/system_audio_output.h"

#include <chrono>
#include <utility>

#include "platform/audio/pulse.h"
#include "platform/native/audio.h"

namespace vurn::app::playback {

namespace {

using platform::audio::PulseConnection;
using platform::audio::PulsePlayer;

// A stream the server ended keeps counting as playing for a while, so that
// the device check can still report a device that went away; then it
// counts as finished.
constexpr auto kLostGrace = std::chrono::seconds(3);

class PulseAudioPlayer final : public AudioPlayer {
 public:
  PulseAudioPlayer(std::unique_ptr<PulsePlayer> player, std::shared_ptr<const runtime::Clock> clock)
      : player_(std::move(player)), clock_(std::move(clock)) {}
  void set_paused(bool paused) override { player_->set_paused(paused); }
  bool paused() const override { return player_->paused(); }
  // A finished player has nothing left, even if its stream was also lost. For a lost one the grace
  // runs from the first call that notices the loss, not from the loss itself: noticed at 10 s, it
  // still counts as playing at 12.9 s and no longer at 13 s.
  bool has_sound_left() const override {
    if (player_->finished()) return false;
    if (!player_->lost()) return true;
    auto now = clock_->steady_now();
    if (!lost_at_) lost_at_ = now;
    return now - *lost_at_ < kLostGrace;
  }
  std::uint64_t position_ms() const override { return player_->position_ms(); }
  void when_played_out(std::function<void()> ended) override { player_->when_finished(std::move(ended)); }

 private:
  std::unique_ptr<PulsePlayer> player_;
  std::shared_ptr<const runtime::Clock> clock_;
  // Empty until a loss is noticed, then never moved, so repeated calls cannot extend the grace.
  // Mutable because the const query above sets it.
  mutable std::optional<std::chrono::steady_clock::time_point> lost_at_;
};

class PulseStream final : public AudioOutputStream {
 public:
  PulseStream(std::shared_ptr<PulseConnection> pulse, std::string sink, std::shared_ptr<const runtime::Clock> clock)
      : pulse_(std::move(pulse)), sink_(std::move(sink)), clock_(std::move(clock)) {}
  // The server stream is opened here, not when this object is made, so a failure to open the sink
  // shows up in this call.
  Result<std::unique_ptr<AudioPlayer>> create_player(platform::audio::PcmAudio pcm, float volume) override {
    auto player = PulsePlayer::open(pulse_, sink_, std::move(pcm), volume);
    if (!player) return std::unexpected(player.error());
    return std::make_unique<PulseAudioPlayer>(std::move(*player), clock_);
  }

 private:
  std::shared_ptr<PulseConnection> pulse_;
  std::string sink_;
  std::shared_ptr<const runtime::Clock> clock_;
};

class PulseOutput final : public AudioOutput {
 public:
  explicit PulseOutput(std::shared_ptr<const runtime::Clock> clock) : clock_(std::move(clock)) {}
  Result<std::vector<std::optional<std::string>>> output_devices() override {
    auto pulse = connection();
    if (!pulse) return std::unexpected(pulse.error());
    auto sinks = (*pulse)->sinks();
    if (!sinks) return std::unexpected(sinks.error());
    std::vector<std::optional<std::string>> names;
    for (auto& s : *sinks) names.emplace_back(std::move(s.name));
    return names;
  }
  Result<std::optional<std::optional<std::string>>> default_device() override {
    auto pulse = connection();
    if (!pulse) return std::unexpected(pulse.error());
    auto name = (*pulse)->default_sink();
    if (!name) return std::unexpected(name.error());
    // The outer optional tells whether there is a default device, the inner one holds its name. An
    // empty name from the server therefore becomes an empty outer optional, not a device without a
    // name.
    if (name->empty()) return std::optional<std::optional<std::string>>();
    return std::optional<std::optional<std::string>>(std::optional<std::string>(std::move(*name)));
  }
  Result<std::unique_ptr<AudioOutputStream>> open_stream(const std::string& device) override {
    auto pulse = connection();
    if (!pulse) return std::unexpected(pulse.error());
    // Only the connection is checked at this point; the device name is passed on as given.
    return std::make_unique<PulseStream>(*pulse, device, clock_);
  }
  std::int32_t duck_other_audio() override { return vurn_win_duck_other_audio(); }
  void restore_other_audio(std::int32_t token) override { vurn_win_restore_other_audio(token); }
  void repair_ducked_audio() override { platform::native::repair_ducked_audio(); }

 private:
  // One connection for the thread, made again after the server went away.
  Result<std::shared_ptr<PulseConnection>> connection() {
    // An unhealthy connection is replaced only once a new one is made. If connecting fails, the
    // caller gets the error and the next call tries again.
    if (pulse_ && pulse_->healthy()) return pulse_;
    auto made = PulseConnection::connect("VURN");
    if (!made) return std::unexpected(made.error());
    pulse_ = *made;
    return pulse_;
  }

  std::shared_ptr<PulseConnection> pulse_;
  std::shared_ptr<const runtime::Clock> clock_;
};

}  // namespace

std::unique_ptr<AudioOutput> make_system_audio_output(std::shared_ptr<const runtime::Clock> clock) {
  return std::make_unique<PulseOutput>(std::move(clock));
}

}  // namespace vurn::app::playback
