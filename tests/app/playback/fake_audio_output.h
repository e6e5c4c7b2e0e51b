#pragma once
// A stand-in sound system for the audio thread: devices, players and
// ducking as the test sets them, with what the thread did recorded.

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "app/playback/audio_output.h"
#include "platform/audio/wav.h"

namespace vurn::app::playback {

struct FakeSoundSystem {
  std::mutex m;
  // Set by the test.
  std::vector<std::optional<std::string>> devices{std::string("Speakers"), std::string("Headphones")};
  std::optional<std::optional<std::string>> default_device{std::optional<std::string>("Speakers")};
  std::optional<std::string> list_error, stream_error, player_error;
  bool sound_left = true;
  std::int32_t duck_token = 7;
  std::chrono::milliseconds open_delay{0};
  // Recorded.
  std::vector<std::string> opened;  // device of each stream
  int players_alive = 0;
  int ducks = 0;
  int restores = 0;
  std::optional<int> playing_player;  // number of the player last unpaused
  int players_made = 0;
  int position_reads = 0;  // status checks of the audio thread
  int played_through = 0;  // players up to this number have no sound left
  std::vector<std::function<void()>> played_out;  // calls of players still sounding
  // Set by the test: called on the audio thread, unlocked, as a player is
  // made for loaded audio and as one is first unpaused.
  std::function<void()> on_load, on_play;

  // Every player made so far plays out, and the waiting ones tell so.
  void end_sound() {
    std::vector<std::function<void()>> waiting;
    {
      std::lock_guard lock(m);
      played_through = players_made;
      waiting.swap(played_out);
    }
    for (auto& call : waiting) call();
  }

  // Back to the defaults above.
  void reset() {
    std::lock_guard lock(m);
    devices = {std::string("Speakers"), std::string("Headphones")};
    default_device = std::optional<std::string>("Speakers");
    list_error = stream_error = player_error = std::nullopt;
    sound_left = true;
  }

  template <class F>
  auto with(F f) {
    std::lock_guard lock(m);
    return f(*this);
  }
};

class FakePlayer final : public AudioPlayer {
 public:
  FakePlayer(std::shared_ptr<FakeSoundSystem> s, int number) : s_(std::move(s)), number_(number) {
    s_->with([](auto& s) { ++s.players_alive; });
  }
  ~FakePlayer() override {
    s_->with([this](auto& s) {
      --s.players_alive;
      if (s.playing_player == number_) s.playing_player.reset();
    });
  }
  void set_paused(bool paused) override {
    const bool first = paused_ && !paused && !played_;
    paused_ = paused;
    played_ = played_ || !paused;
    auto hook = s_->with([&](auto& s) {
      if (!paused) s.playing_player = number_;
      else if (s.playing_player == number_) s.playing_player.reset();
      return first ? s.on_play : std::function<void()>();
    });
    if (hook) hook();
  }
  bool paused() const override { return paused_; }
  bool has_sound_left() const override {
    return s_->with([this](auto& s) { return s.sound_left && number_ > s.played_through; });
  }
  std::uint64_t position_ms() const override {
    s_->with([](auto& s) { ++s.position_reads; });
    return paused_ ? 0 : 120;
  }
  void when_played_out(std::function<void()> ended) override {
    const bool now = s_->with([&](auto& s) {
      const bool left = s.sound_left && number_ > s.played_through;
      if (left) s.played_out.push_back(std::move(ended));
      return !left;
    });
    if (now) ended();
  }

 private:
  std::shared_ptr<FakeSoundSystem> s_;
  int number_;
  bool paused_ = true;
  bool played_ = false;
};

class FakeStream final : public AudioOutputStream {
 public:
  explicit FakeStream(std::shared_ptr<FakeSoundSystem> s) : s_(std::move(s)) {}
  Result<std::unique_ptr<AudioPlayer>> create_player(platform::audio::PcmAudio, float) override {
    auto [error, number, hook] =
        s_->with([](auto& s) { return std::tuple(s.player_error, ++s.players_made, s.on_load); });
    if (error) return fail(*error);
    if (hook) hook();
    return std::make_unique<FakePlayer>(s_, number);
  }

 private:
  std::shared_ptr<FakeSoundSystem> s_;
};

class FakeOutput final : public AudioOutput {
 public:
  explicit FakeOutput(std::shared_ptr<FakeSoundSystem> s) : s_(std::move(s)) {}
  Result<std::vector<std::optional<std::string>>> output_devices() override {
    std::lock_guard lock(s_->m);
    if (s_->list_error) return fail(*s_->list_error);
    return s_->devices;
  }
  Result<std::optional<std::optional<std::string>>> default_device() override {
    std::lock_guard lock(s_->m);
    if (s_->list_error) return fail(*s_->list_error);
    return s_->default_device;
  }
  Result<std::unique_ptr<AudioOutputStream>> open_stream(const std::string& device) override {
    std::this_thread::sleep_for(s_->with([](auto& s) { return s.open_delay; }));
    std::lock_guard lock(s_->m);
    if (s_->stream_error) return fail(*s_->stream_error);
    s_->opened.push_back(device);
    return std::make_unique<FakeStream>(s_);
  }
  std::int32_t duck_other_audio() override {
    std::lock_guard lock(s_->m);
    ++s_->ducks;
    return s_->duck_token;
  }
  void restore_other_audio(std::int32_t token) override {
    std::lock_guard lock(s_->m);
    if (token != 0) ++s_->restores;
  }
  void repair_ducked_audio() override {}

 private:
  std::shared_ptr<FakeSoundSystem> s_;
};

// A WAV file of `ms` milliseconds of silence at 8 kHz, mono.
inline std::string silence_wav(std::uint32_t ms) {
  std::uint32_t bytes = 8 * ms * 2;
  auto h = platform::audio::wav_header(8000, 1, bytes);
  return std::string(h.data(), h.size()) + std::string(bytes, '\0');
}

}  // namespace vurn::app::playback
