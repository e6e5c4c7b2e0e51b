// The speech stream on a real sound server whose sink runs at a long
// latency, as it does while a recording with the server's default buffer
// (or another relaxed client) is on it.

#include <gtest/gtest.h>

#include "platform/audio/pulse.h"
#include "support/child_process.h"
#include "support/pulse_streams.h"
#include "support/sound_server.h"

namespace vurn::platform::audio {
namespace {

using testing::eventually;

// A recording of the null sink's monitor that asks for `latency_ms`.
std::unique_ptr<testing::ChildProcess> record_monitor(int latency_ms) {
  return std::make_unique<testing::ChildProcess>(
      "/usr/bin/parec",
      std::vector<std::string>{"--device=vurn_null.monitor", "--latency-msec=" + std::to_string(latency_ms),
                               "--file-format=wav", "/dev/null"},
      testing::SoundServer::environment());
}

TEST(PulsePlayer, ItsTargetBufferCoversASinkAtALongLatency) {
  testing::SoundServer server;
  ASSERT_TRUE(server.ready());
  // A buffer shorter than the sink's latency is heard only after what the
  // sink has already mixed: up to that latency after the play.
  auto recorder = record_monitor(1000);
  ASSERT_TRUE(eventually([] { return !testing::SoundServer::output_of("pactl list short source-outputs").empty(); }));
  auto pulse = PulseConnection::connect("VURN test");
  ASSERT_TRUE(pulse);
  PcmAudio pcm{22050, 1, std::vector<std::int16_t>(22050 * 2, 1000)};
  auto player = PulsePlayer::open(*pulse, "vurn_null", std::move(pcm), 1.0F);
  ASSERT_TRUE(player);
  EXPECT_GE((*player)->target_buffer_ms(), 1000U);
  (*player)->set_paused(false);
  EXPECT_TRUE(eventually([&] { return (*player)->first_write_at().has_value(); }));
}

}  // namespace
}  // namespace vurn::platform::audio
