#pragma once
// The system voice on espeak-ng: the choice of an English or Chinese voice
// among the installed ones, and synthesis of a text to a WAV file in memory.
// The engine is process-wide: calls are serialised and may come from any
// thread.

#include <chrono>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vurn::platform::speech {

// One installed voice: its file within the voice data ("gmw/en-US") and its
// language tags in the order listed.
struct VoiceEntry {
  std::string identifier;
  std::vector<std::string> languages;
};

// English: the first voice for "en-us", else the first for any "en" tag;
// Chinese: the first for "cmn", else "cmn-…", else "zh" or "zh-…". Tags
// compare ignoring case; MBROLA voices ("mb/…") are skipped, since they
// need data of their own.
std::optional<std::string> choose_voice(std::span<const VoiceEntry> voices, bool english);

// The voices the engine has installed, listed again once a folder of its
// voice data changed; empty when it cannot start.
std::vector<VoiceEntry> installed_voices();

inline constexpr std::chrono::milliseconds kSynthesisLimit{20000};

// Speaks `text` (invalid UTF-8 counts as the empty text) into `out` as a
// WAV file: a 44-byte header and 16-bit mono PCM. The byte count, or 0 when
// no voice fits, the engine fails, the limit passes or `out` is too small.
std::size_t synthesize_wav(std::string_view text, bool english, std::span<char> out);

}  // namespace vurn::platform::speech
