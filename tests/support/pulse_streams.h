#pragma once
// Reading and setting other clients' streams on the test's sound server,
// and a long tone for paplay to play.

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <sys/types.h>

#include "platform/audio/pulse.h"
#include "support/child_process.h"
#include "support/sound_server.h"

namespace vurn::testing {

// The volume (max channel, 1.0 is 100 %) of the stream of process `pid`.
inline std::optional<double> stream_volume(pid_t pid) {
  auto pulse = platform::audio::PulseConnection::connect("VURN test");
  if (!pulse) return std::nullopt;
  auto inputs = (*pulse)->sink_inputs();
  if (!inputs) return std::nullopt;
  for (const auto& in : *inputs) {
    if (in.process_id == pid && !in.corked && !in.volume.empty()) {
      std::uint32_t max = 0;
      for (auto v : in.volume) max = std::max(max, v);
      return static_cast<double>(max) / platform::audio::kVolumeNorm;
    }
  }
  return std::nullopt;
}

inline bool set_stream_volume(pid_t pid, double volume) {
  auto pulse = platform::audio::PulseConnection::connect("VURN test");
  if (!pulse) return false;
  auto inputs = (*pulse)->sink_inputs();
  if (!inputs) return false;
  for (const auto& in : *inputs) {
    if (in.process_id == pid) {
      std::vector<std::uint32_t> v(in.volume.size(),
                                   static_cast<std::uint32_t>(volume * platform::audio::kVolumeNorm));
      return (*pulse)->set_sink_input_volume(in.index, v).has_value();
    }
  }
  return false;
}

// paplay on vurn_null with a 30 s tone at `volume` (1.0 is 100 %), once
// its stream plays; null when it does not come up.
inline std::unique_ptr<ChildProcess> play_tone(SoundServer& server, double volume = 1.0) {
  std::string tone = server.file("tone.wav");
  std::string make = "test -f " + tone + " || sox -q -n -r 44100 -c 2 -b 16 " + tone + " synth 30 sine 330";
  if (std::system(make.c_str()) != 0) return nullptr;
  auto child = std::make_unique<ChildProcess>(
      "/usr/bin/paplay",
      std::vector<std::string>{"--device=vurn_null", "--volume=" + std::to_string(static_cast<int>(volume * 65536)), tone},
      SoundServer::environment());
  if (!eventually([&] { return stream_volume(child->pid()).has_value(); }, std::chrono::seconds(5))) return nullptr;
  return child;
}

}  // namespace vurn::testing
