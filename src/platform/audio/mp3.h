#pragma once
// MP3 decoding of audio held in memory (libmpg123), to 16-bit samples.

#include <optional>
#include <string_view>

#include "platform/audio/pcm_audio.h"

namespace vurn::platform::audio {

// Nothing when the bytes hold no decodable MPEG audio from their start (an
// ID3 tag may come first) or when the stream changes format midway.
std::optional<PcmAudio> read_mp3(std::string_view bytes);

}  // namespace vurn::platform::audio
