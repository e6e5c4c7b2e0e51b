/*
 * Tries the two decoders in turn and moves out the first result; read_mp3 sees only bytes that
 * read_wav turned down.
 */
#include "platform/audio/pcm_audio.h"

#include "platform/audio/mp3.h"
#include "platform/audio/wav.h"

namespace vurn::platform::audio {

Result<PcmAudio> decode_speech_audio(std::string_view bytes) {
  if (auto wav = read_wav(bytes)) return std::move(*wav);
  if (auto mp3 = read_mp3(bytes)) return std::move(*mp3);
  return fail(Error::invalid("Speech provider returned invalid MP3 or WAV audio"));
}

}  // namespace vurn::platform::audio
