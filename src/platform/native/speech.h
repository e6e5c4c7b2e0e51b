#pragma once
// The system voice entry: speaks a text with an installed English or Chinese
// voice into the caller's buffer as a WAV file. Blocks for the synthesis
// (at most about 20 s); calls are serialised.

#include <cstdint>

extern "C" {
// `text`: zero-terminated UTF-8 (null is the empty text); `english`: 1 for
// an English voice, 0 for a Chinese one. The number of bytes written (a
// whole WAV file, at least 44), or 0 on any failure, including a result
// larger than `capacity`.
std::int32_t vurn_win_speech_synthesize(const char* text, std::uint8_t english, char* buffer,
                                        std::int32_t capacity);
}
