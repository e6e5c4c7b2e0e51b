#pragma once
// The WAV (RIFF/WAVE) form: the 44-byte header of plain 16-bit PCM that the
// system voice writes, and a reader of the PCM forms speech services send.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/audio/pcm_audio.h"

namespace vurn::platform::audio {

inline constexpr std::size_t kWavHeaderBytes = 44;

// The header of a canonical file: "RIFF", size, "WAVE", a 16-byte "fmt "
// chunk (PCM, 16 bits) and the "data" chunk header of `data_bytes`.
std::array<char, kWavHeaderBytes> wav_header(std::uint32_t sample_rate, std::uint16_t channels,
                                             std::uint32_t data_bytes);

// Reads integer PCM of 8, 16, 24 or 32 bits and 32-bit float, plain or
// extensible, into 16-bit samples. A data chunk longer than the bytes held
// (a streamed header) is read up to the end; an empty one is a silent file.
// Nothing when `bytes` is not such a file.
std::optional<PcmAudio> read_wav(std::string_view bytes);

}  // namespace vurn::platform::audio
