#pragma once
// What the audio thread needs of the sound system: output devices, a stream
// on one device, a player on the stream, and lowering other programs' sound.
// The thread makes its AudioOutput itself and alone uses it.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "domain/error.h"
#include "platform/audio/pcm_audio.h"

namespace vurn::app::playback {

class AudioPlayer {
 public:
  virtual ~AudioPlayer() = default;
  virtual void set_paused(bool paused) = 0;
  virtual bool paused() const = 0;
  // Some of the queued sound is still to be played.
  virtual bool has_sound_left() const = 0;
  virtual std::uint64_t position_ms() const = 0;
  // Calls `ended` once, on any thread, when the last of the queued sound has
  // been played (at once when it already has). `ended` must not call back
  // into the player.
  virtual void when_played_out(std::function<void()> ended) = 0;
};

class AudioOutputStream {
 public:
  virtual ~AudioOutputStream() = default;
  // Queues `pcm`, paused, at `volume` (0 to 1). Errors are the library's text.
  virtual Result<std::unique_ptr<AudioPlayer>> create_player(platform::audio::PcmAudio pcm,
                                                             float volume) = 0;
};

class AudioOutput {
 public:
  virtual ~AudioOutput() = default;
  // Device names in the system's order; nullopt for a name that cannot be read.
  virtual Result<std::vector<std::optional<std::string>>> output_devices() = 0;
  // The default device's name (nullopt: unreadable); none when there is no
  // default device.
  virtual Result<std::optional<std::optional<std::string>>> default_device() = 0;
  virtual Result<std::unique_ptr<AudioOutputStream>> open_stream(const std::string& device) = 0;

  // A non-zero token when other programs' sound was lowered.
  virtual std::int32_t duck_other_audio() = 0;
  virtual void restore_other_audio(std::int32_t token) = 0;
  // Brings back what an earlier process left lowered.
  virtual void repair_ducked_audio() = 0;
};

using AudioOutputFactory = std::function<std::unique_ptr<AudioOutput>()>;

}  // namespace vurn::app::playback
