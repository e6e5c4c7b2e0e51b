#pragma once
// AudioWorker: the handle of one audio output thread ("vurn-audio"), which
// alone opens, uses and closes its output device. Every operation sends one
// command and blocks its caller for at most 5 s; async callers run
// play_bytes on the blocking pool. Clones share the thread; it ends (and
// restores other programs' sound) when the last clone is dropped.
//
//   auto worker = start_audio_worker();
//   worker->play_bytes(std::move(wav), "default", 1.0F);  // prepared, paused
//   if (still_wanted) worker->play(/*duck=*/true); else worker->cancel_through();
//   while (!worker->check_output()->finished) wait_a_little();
//
// A shared generation authorises playback: each request, cancel and mute
// advances it, and prepared audio starts only while its generation is the
// current one. The shared lock makes "check muted or generation, then act"
// atomic between callers and the thread's Play step.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "app/playback/audio_output.h"
#include "domain/error.h"
#include "platform/clock/system_clock.h"
#include "runtime/channel.h"
#include "runtime/clock.h"

namespace vurn::app::playback {

struct PlaybackStatus {
  std::optional<std::uint64_t> duration_ms;
  std::uint64_t position_ms = 0;
  bool playing = false;   // sound left, not paused
  bool paused = false;    // sound left, paused
  bool finished = false;  // no sound left

  friend bool operator==(const PlaybackStatus&, const PlaybackStatus&) = default;
};

// Audio handed over is at most 20 MiB.
inline constexpr std::size_t kMaxAudioBytes = 20971520;

struct AudioCommand;

class AudioWorker {
 public:
  // Decodes `audio`, opens the device (absent, empty or "default": the
  // default device) and keeps the result prepared and paused.
  Result<void> play_bytes(std::string audio, std::optional<std::string> device, float volume) const;
  // Starts or resumes the prepared audio, lowering other programs' sound
  // when `duck` is set.
  Result<void> play(bool duck) const;
  // Pauses; play resumes while the generation is current.
  Result<void> stop() const;
  // Ends playback and waits for the thread to confirm.
  Result<void> cancel_through() const;
  Result<PlaybackStatus> check_output() const;
  // Ends playback without waiting.
  void interrupt() const;
  // Whether the audio last prepared played its last sound (an interrupt
  // after that does not change the answer; the next play_bytes does).
  bool played_to_end() const;
  void set_muted(bool muted) const;
  // Calls `listener`, on a thread of the sound system, each time a prepared
  // playback has played its last sound; an empty function ends the calls.
  // Once this returns, the listener it replaced no longer runs.
  void on_played_out(std::function<void()> listener) const;

  struct Shared {
    std::atomic<std::uint64_t> generation{0};
    std::atomic<bool> muted{false};
    std::mutex lock;  // guards no data; see the header comment
    std::mutex listener_lock;
    std::function<void()> listener;  // under listener_lock
    // The generations of the audio last prepared and of the last one that
    // played its last sound.
    std::atomic<std::uint64_t> prepared{0};
    std::atomic<std::uint64_t> played_out_generation{0};

    void played_out(std::uint64_t generation);
  };

  AudioWorker(runtime::ChannelSender<AudioCommand> commands, std::shared_ptr<Shared> shared)
      : commands_(std::move(commands)), shared_(std::move(shared)) {}

 private:
  void cancel_current_locked() const;

  runtime::ChannelSender<AudioCommand> commands_;
  std::shared_ptr<Shared> shared_;
};

// Starts a thread on this desktop's sound system; "Could not start audio
// worker: {}" when it cannot. The first start in a process brings back
// other programs' sound that an earlier, crashed process left lowered.
// `clock` is the one the sound system's streams are timed by.
Result<AudioWorker> start_audio_worker(std::shared_ptr<const runtime::Clock> clock = platform::system_clock());
// The same thread over another sound system, made on the thread; `clock`
// times the device checks.
Result<AudioWorker> start_audio_worker(AudioOutputFactory output,
                                       std::shared_ptr<const runtime::Clock> clock = platform::system_clock());

}  // namespace vurn::app::playback
