#pragma once
// The "system" speech provider: the voice installed on this computer, no key
// and no settings; only the language and the text. The native synthesis
// blocks, so it runs on the runtime's blocking pool.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "integrations/speech/provider.h"

namespace vurn::integrations::speech {

// The output buffer of one synthesis: 20 MiB.
inline constexpr std::size_t kSystemVoiceCapacity = 20971520;

// The native synthesis: text, English flag, buffer, capacity → bytes written.
using NativeSynthesize = std::int32_t (*)(const char*, std::uint8_t, char*, std::int32_t);

// Blocking. WAV bytes between 44 bytes and 20 MiB, or the failure.
SpeechResult system_voice_synthesize(std::string_view text, bool english, NativeSynthesize native);
SpeechResult system_voice_synthesize(std::string_view text, bool english);

// Whether the English voice speaks `text`: the voice of the language (English
// exactly for "en", Chinese for any other), unless the text is mostly in the
// other voice's script: mostly Chinese characters take the Chinese voice,
// mostly Latin words the English one.
bool system_voice_english(std::string_view language, std::string_view text);

// Blocking. Starts the voice engine and reads its voices ahead of the first
// text: the engine's start opens and closes a sound-server client of its
// own, which a first text would otherwise wait for.
void prepare_system_voice();

class SystemVoiceProvider final : public SpeechProvider {
 public:
  std::string_view id() const override { return "system"; }
  std::string_view display_name() const override { return "System voice"; }
  // The voice follows system_voice_english.
  boost::asio::awaitable<SpeechResult> synthesize(const domain::model::Settings& settings,
                                                  std::string api_key, std::string language,
                                                  std::string text) const override;
};

}  // namespace vurn::integrations::speech
