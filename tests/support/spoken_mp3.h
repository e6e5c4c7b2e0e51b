#pragma once
// Speech audio as the MiniMax wire carries it: a sentence spoken by the
// system voice and encoded by the real MP3 encoder, and the hex form of
// audio bytes.

#include <cstdlib>
#include <string>
#include <string_view>

#include "support/temp_dir.h"

namespace vurn::test {

// Empty when espeak-ng or lame is missing.
inline const std::string& spoken_mp3() {
  static const std::string mp3 = [] {
    vurn::testing::TempDir dir;
    const std::string wav = dir / "s.wav", out = dir / "s.mp3";
    const std::string command =
        "espeak-ng -w " + wav + " 'The build finished.' && lame --quiet -b 64 " + wav + " " + out;
    if (std::system(command.c_str()) != 0) return std::string();
    return vurn::testing::read_file(out);
  }();
  return mp3;
}

inline std::string hex(std::string_view bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
  return out;
}

}  // namespace vurn::test
