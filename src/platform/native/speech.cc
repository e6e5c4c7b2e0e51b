#include "platform/native/speech.h"

#include <cstddef>
#include <span>

#include "platform/speech/espeak_voice.h"

extern "C" std::int32_t vurn_win_speech_synthesize(const char* text, std::uint8_t english,
                                                   char* buffer, std::int32_t capacity) {
  if (buffer == nullptr || capacity <= 0) return 0;
  std::size_t n = vurn::platform::speech::synthesize_wav(
      text ? text : "", english != 0, std::span<char>(buffer, static_cast<std::size_t>(capacity)));
  return static_cast<std::int32_t>(n);
}
