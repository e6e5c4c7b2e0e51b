#pragma once
// PcmAudio: decoded sound ready for an output stream: interleaved signed
// 16-bit samples at one rate. Plain value.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "domain/error.h"

namespace vurn::platform::audio {

struct PcmAudio {
  std::uint32_t sample_rate = 0;
  std::uint16_t channels = 0;
  std::vector<std::int16_t> samples;  // frames × channels

  std::uint64_t frames() const { return channels == 0 ? 0 : samples.size() / channels; }
  // Length in milliseconds, when the rate is known.
  std::optional<std::uint64_t> duration_ms() const {
    if (sample_rate == 0) return std::nullopt;
    return frames() * 1000 / sample_rate;
  }
};

// Decodes speech audio held in memory: as WAV first, else as MP3. Fails
// with "Speech provider returned invalid MP3 or WAV audio", of the invalid kind.
Result<PcmAudio> decode_speech_audio(std::string_view bytes);

}  // namespace vurn::platform::audio
