// The audio thread on a real sound server: what it plays reaches the null
// sink's monitor, other programs are lowered while it speaks, and a crash
// while they are lowered is repaired by the next start.

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <regex>

#include <sys/stat.h>

#include "app/playback/audio_worker.h"
#include "integrations/speech/synthesize.h"
#include "platform/audio/wav.h"
#include "runtime/runtime.h"
#include "support/pulse_streams.h"
#include "support/sound_server.h"
#include "support/temp_dir.h"

namespace vurn::app::playback {
namespace {

using testing::eventually;
using testing::stream_volume;

// Drives an AudioWorker against a sound server and checks from outside what came of it: by
// recording the sink's monitor, by the volumes and lists the server reports, and for the crash by
// child processes. A typical test loads audio with play_bytes, starts it with play, whose flag
// asks for other programs to be lowered, and polls check_output until it reads finished or returns
// an error. The audio is made here as a square wave or comes from the system voice, whose helper
// returns an empty string on failure. The server must be ready before the worker starts.
std::string system_voice(const std::string& language, const std::string& text) {
  auto rt = runtime::Runtime::start(2);
  if (!rt) return {};
  integrations::speech::SpeechProviderConfig config;
  config.settings.speech.provider = "system";
  auto audio = (*rt)->block_on(integrations::speech::synthesize_with_provider(config, language, text));
  (*rt)->shutdown(std::chrono::seconds(2));
  return audio ? *audio : std::string();
}

std::string tone_wav(std::uint32_t ms) {
  // Rounds down to whole frames: 300 ms gives 22050 * 300 / 1000 = 6615. The product is 32 bits
  // wide and wraps above 194783 ms, far beyond the 8000 used here.
  std::uint32_t frames = 22050 * ms / 1000;
  // The last argument is the size of the samples in bytes, two for each 16-bit mono frame: 6615
  // frames give 13230.
  auto h = platform::audio::wav_header(22050, 1, frames * 2);
  std::string out(h.data(), h.size());
  for (std::uint32_t i = 0; i < frames; ++i) {
    // The sign changes every 50 frames, so a period lasts 100 frames and the tone is a square wave
    // of 22050 / 100 = 220.5 Hz.
    auto v = static_cast<std::int16_t>(8000 * ((i / 50) % 2 ? 1 : -1));
    // WAV samples are stored low byte first. The first value, -8000, is 0xE0C0 and goes out as C0,
    // E0.
    out.push_back(static_cast<char>(v & 0xFF));
    out.push_back(static_cast<char>((v >> 8) & 0xFF));
  }
  return out;
}

// An error ends the wait at once. After eight seconds the last status is returned as it stands, so
// a caller that needs the end must still look at `finished`.
Result<PlaybackStatus> wait_until_finished(const AudioWorker& worker) {
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(8);
  for (;;) {
    auto status = worker.check_output();
    if (!status || status->finished || std::chrono::steady_clock::now() > until) return status;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

double stat_of(const std::string& wav, const std::string& label) {
  // sox writes its statistics to the error stream, hence the redirection; -n means that no audio
  // file is written.
  std::string out = testing::SoundServer::output_of("sox " + wav + " -n stat 2>&1");
  std::smatch m;
  // The label becomes part of the pattern, so callers must escape parentheses in it. A label that
  // is not found gives -1, below every bound tested.
  if (!std::regex_search(out, m, std::regex(label + R"(:\s+([-0-9.e]+))"))) return -1;
  return std::stod(m[1]);
}

class AudioOnPulse : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_.ready());
    auto started = start_audio_worker();
    ASSERT_TRUE(started);
    worker_.emplace(std::move(*started));
  }
  std::string error_of(const Result<void>& r) { return r ? "ok" : r.error().message(); }

  testing::SoundServer server_;
  // Declared after the server and so destroyed before it: the worker ends while its server still
  // exists. It is optional because it can only be started in SetUp.
  std::optional<AudioWorker> worker_;
};

struct Spoken {
  std::string language, text;
  // The least length of the whole recording, including what was captured before the speech began.
  double min_seconds;
};

class SystemVoiceHeard : public AudioOnPulse, public ::testing::WithParamInterface<Spoken> {};

TEST_P(SystemVoiceHeard, OnTheDefaultSink) {
  const Spoken& c = GetParam();
  std::string wav = system_voice(c.language, c.text);
  ASSERT_FALSE(wav.empty()) << c.text;
  std::string out = server_.file("out.wav");
  // Read before the recorder starts, so the time counted from here is at least as long as the
  // recording needs to be to reach the finish.
  const auto recording_from = std::chrono::steady_clock::now();
  testing::ChildProcess rec("/usr/bin/parecord",
                            {"--device=vurn_null.monitor", "--format=s16le", "--rate=22050", "--channels=1", out},
                            testing::SoundServer::environment());
  // The listener is there before the speech starts: its first samples have
  // arrived. (A monitor recording that begins while the sink rewrites what it
  // had mixed ahead misses the rewritten part; paplay meets the same.)
  ASSERT_TRUE(eventually(
      [&] {
        struct stat st {};
        // 44 bytes are the WAV header alone; anything beyond them is recorded sound.
        return ::stat(out.c_str(), &st) == 0 && st.st_size > 44;
      },
      std::chrono::seconds(8)));
  ASSERT_EQ(error_of(worker_->play_bytes(wav, "default", 1.0F)), "ok");
  ASSERT_EQ(error_of(worker_->play(false)), "ok");
  auto status = wait_until_finished(*worker_);
  ASSERT_TRUE(status) << status.error().message();
  EXPECT_TRUE(status->finished);
  EXPECT_EQ(status->position_ms, *status->duration_ms);
  // A recording at the server's default latency is handed its samples up to
  // that latency late: it is stopped once it holds every sample up to the
  // finish (it started after `recording_from`).
  const double until_finish = std::chrono::duration<double>(std::chrono::steady_clock::now() - recording_from).count();
  EXPECT_TRUE(eventually(
      [&] {
        struct stat st {};
        // Turns the file size into seconds: 44 header bytes, then 22050 samples of two bytes per
        // second. If 2 s have passed, the file must reach 44 + 88200 = 88244 bytes.
        return ::stat(out.c_str(), &st) == 0 && static_cast<double>(st.st_size - 44) / (2 * 22050) >= until_finish;
      },
      std::chrono::seconds(8)));
  rec.signal(SIGINT);  // parecord completes the file's header
  ASSERT_TRUE(rec.wait(std::chrono::seconds(3)));
  double length = stat_of(out, R"(Length \(seconds\))");
  double rms = stat_of(out, R"(RMS\s+amplitude)");
  std::printf("recorded \"%s\": %.2f s, RMS amplitude %.4f\n", c.text.c_str(), length, rms);
  EXPECT_GE(length, c.min_seconds) << c.text;
  // The recorder keeps running while the file is awaited and until the signal takes effect, so the
  // recording may be longer than the time to the finish; four seconds are allowed for that.
  EXPECT_LT(length, until_finish + 4.0) << c.text;
  // Length alone would also be reached by silence; the amplitude shows that sound arrived.
  EXPECT_GT(rms, 0.001) << c.text;
}

INSTANTIATE_TEST_SUITE_P(EnglishAndChinese, SystemVoiceHeard,
                         ::testing::Values(Spoken{"en", "The build finished.", 0.8}, Spoken{"zh", "你好", 0.3}));

// The sink's configured latency, in microseconds ("configured N usec").
double configured_latency_us() {
  std::string out = testing::SoundServer::output_of("pactl list sinks");
  std::smatch m;
  // Takes the first match in the list of sinks. No match gives -1, which the caller's check for a
  // positive value rejects.
  if (!std::regex_search(out, m, std::regex(R"(configured ([0-9]+) usec)"))) return -1;
  return std::stod(m[1]);
}

// An idle sink mixes up to its latency ahead. A stream that pulled the
// latency down could rewrite only its own short span of that, so the speech
// after a silence was heard up to the old latency (2 s) late.
TEST_F(AudioOnPulse, SpeechLeavesTheSinkAtTheLatencyItHad) {
  double before = configured_latency_us();
  ASSERT_GT(before, 0);
  ASSERT_EQ(error_of(worker_->play_bytes(tone_wav(3000), "vurn_null", 1)), "ok");
  ASSERT_EQ(error_of(worker_->play(false)), "ok");
  // The latency is read only once the position moves; before that the figure could still be that
  // of the idle sink.
  ASSERT_TRUE(eventually([&] {
    auto s = worker_->check_output();
    return s && s->position_ms > 0;
  }));
  double during = configured_latency_us();
  // Half leaves room for small adjustments: from 2000000 us before, the latency must stay above
  // 1000000.
  EXPECT_GT(during, before / 2) << "before " << before << " us";
  ASSERT_TRUE(worker_->stop());
}

// A stream left connected after it played out keeps the sink from
// suspending until the next speech.
TEST_F(AudioOnPulse, APlayedOutStreamIsClosedAndStillReadsFinished) {
  ASSERT_EQ(error_of(worker_->play_bytes(tone_wav(300), "vurn_null", 1)), "ok");
  ASSERT_EQ(error_of(worker_->play(false)), "ok");
  auto status = wait_until_finished(*worker_);
  ASSERT_TRUE(status);
  ASSERT_TRUE(status->finished);
  // Polled, because the stream may disappear from the server's list slightly after the status
  // reads finished.
  EXPECT_TRUE(eventually([] { return testing::SoundServer::output_of("pactl list short sink-inputs").empty(); }));
  // The status has to outlive the stream: with nothing left on the server it still gives the full
  // 300 ms of the tone.
  auto later = worker_->check_output();
  ASSERT_TRUE(later);
  EXPECT_TRUE(later->finished);
  EXPECT_EQ(later->position_ms, 300u);
}

TEST_F(AudioOnPulse, RefusalsFromTheRealServer) {
  EXPECT_EQ(error_of(worker_->play_bytes(tone_wav(100), "nope", 1)), "Selected audio device is unavailable: nope");
  // Device names are compared with their case, so the existing sink is not found under capitals.
  EXPECT_EQ(error_of(worker_->play_bytes(tone_wav(100), "VURN_NULL", 1)),
            "Selected audio device is unavailable: VURN_NULL");
  std::string noise(4096, '\0');
  // Computed bytes instead of random ones, so that each run offers the same data.
  for (std::size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<char>((i * 7919) >> 3);
  EXPECT_EQ(error_of(worker_->play_bytes(noise, "vurn_null", 1)), "Speech provider returned invalid MP3 or WAV audio");
  // After three refusals the same worker still accepts good audio.
  EXPECT_EQ(error_of(worker_->play_bytes(tone_wav(100), "vurn_null", 1)), "ok");
}

TEST_F(AudioOnPulse, AnUnloadedSinkIsReportedDisconnected) {
  // Eight seconds of tone, so that it is still playing when the sink is removed. The sound goes to
  // "default", but the error names the sink behind it.
  ASSERT_EQ(error_of(worker_->play_bytes(tone_wav(8000), "default", 1)), "ok");
  ASSERT_EQ(error_of(worker_->play(false)), "ok");
  ASSERT_EQ(std::system("pactl unload-module module-null-sink"), 0);
  std::string failure;
  ASSERT_TRUE(eventually(
      [&] {
        auto s = worker_->check_output();
        // The message is kept inside the poll, since the error is reported once: the next check
        // already returns the idle status.
        if (!s) failure = s.error().message();
        return !s;
      },
      std::chrono::seconds(4)));
  EXPECT_EQ(failure, "device_disconnected: Selected audio output is no longer available: vurn_null");
  auto idle = worker_->check_output();
  ASSERT_TRUE(idle);
  EXPECT_EQ(*idle, PlaybackStatus{});
}

TEST_F(AudioOnPulse, OtherProgramsAreLoweredWhileItSpeaks) {
  auto tone = testing::play_tone(server_);
  auto moved = testing::play_tone(server_);
  ASSERT_TRUE(tone);
  ASSERT_TRUE(moved);
  ASSERT_EQ(error_of(worker_->play_bytes(tone_wav(1500), "vurn_null", 1)), "ok");
  ASSERT_EQ(error_of(worker_->play(true)), "ok");
  // Read without waiting: the other streams must already be lowered when play() returns.
  EXPECT_NEAR(*stream_volume(tone->pid()), 0.25, 0.001);
  EXPECT_NEAR(*stream_volume(moved->pid()), 0.25, 0.001);
  ASSERT_TRUE(testing::set_stream_volume(moved->pid(), 0.5));  // the user turns this one up meanwhile
  ASSERT_TRUE(wait_until_finished(*worker_));
  // Restoring may follow the finish by a moment, so it is given up to a second.
  EXPECT_TRUE(eventually([&] { return std::fabs(*stream_volume(tone->pid()) - 1.0) < 0.001; }, std::chrono::seconds(1)));
  // A stream whose volume was changed while it was lowered keeps the new value; going back to 1.0
  // would undo what the user set.
  EXPECT_NEAR(*stream_volume(moved->pid()), 0.5, 0.001);
}

TEST_F(AudioOnPulse, AnMp3PlaysToo) {
  std::string wav = server_.file("speech.wav"), mp3 = server_.file("speech.mp3");
  testing::write_file(wav, tone_wav(600));
  ASSERT_EQ(std::system(("lame --quiet -b 64 " + wav + " " + mp3).c_str()), 0);
  ASSERT_EQ(error_of(worker_->play_bytes(testing::read_file(mp3), "vurn_null", 0.5F)), "ok");
  ASSERT_EQ(error_of(worker_->play(false)), "ok");
  auto status = wait_until_finished(*worker_);
  ASSERT_TRUE(status);
  EXPECT_TRUE(status->finished);
  // MP3 consists of whole frames and the encoder pads the sound, so the duration may exceed the
  // 600 ms that went in.
  EXPECT_GE(*status->duration_ms, 600u);
}

TEST_F(AudioOnPulse, ASilentFilePlaysAndFinishes) {
  // A valid header that announces no samples. Playback has to finish at duration 0 instead of
  // waiting for a first sample.
  auto h = platform::audio::wav_header(22050, 1, 0);
  ASSERT_EQ(error_of(worker_->play_bytes(std::string(h.data(), h.size()), "default", 1)), "ok");
  ASSERT_EQ(error_of(worker_->play(true)), "ok");
  auto status = wait_until_finished(*worker_);
  ASSERT_TRUE(status);
  EXPECT_TRUE(status->finished);
  EXPECT_EQ(status->duration_ms, 0u);
}

TEST_F(AudioOnPulse, TheNextStartRestoresWhatACrashLeftLowered) {
  auto tone = testing::play_tone(server_);
  ASSERT_TRUE(tone);
  // The lowering happens in a process of its own, because SIGKILL would otherwise end the test
  // itself.
  testing::ChildProcess ducker(VURN_AUDIO_CHILD, {"duck"}, testing::SoundServer::environment());
  // A missing reading counts as full volume, so the poll goes on until the stream is really seen
  // at 0.25.
  ASSERT_TRUE(eventually([&] { return std::fabs(stream_volume(tone->pid()).value_or(1) - 0.25) < 0.001; }));
  ducker.signal(SIGKILL);  // no exit handler runs
  ASSERT_TRUE(ducker.wait(std::chrono::seconds(3)));
  // Shows that the volume stays lowered after the crash, so the later 1.0 must come from the next
  // start.
  EXPECT_NEAR(*stream_volume(tone->pid()), 0.25, 0.001);
  testing::ChildProcess next(VURN_AUDIO_CHILD, {"start"}, testing::SoundServer::environment());
  EXPECT_EQ(next.wait(std::chrono::seconds(5)), 0);
  EXPECT_NEAR(*stream_volume(tone->pid()), 1.0, 0.001);
}

TEST_F(AudioOnPulse, TheListenerHearsTheEndOfEachPlaybackThatPlayedOut) {
  // Atomic, since the listener may be called on another thread than the one that polls the count.
  std::atomic<int> ends{0};
  worker_->on_played_out([&] { ++ends; });
  for (int i = 1; i <= 2; ++i) {
    ASSERT_EQ(error_of(worker_->play_bytes(tone_wav(300), "vurn_null", 1)), "ok");
    ASSERT_EQ(error_of(worker_->play(false)), "ok");
    ASSERT_TRUE(eventually([&] { return ends.load() == i; }, std::chrono::seconds(5))) << i;
    auto status = worker_->check_output();
    ASSERT_TRUE(status) << status.error().message();
    EXPECT_TRUE(status->finished) << i;
  }
  // Cancelled before its end, or replaced before it started: no call. The
  // one played after them is the third call.
  ASSERT_EQ(error_of(worker_->play_bytes(tone_wav(300), "vurn_null", 1)), "ok");
  ASSERT_EQ(error_of(worker_->play(false)), "ok");
  ASSERT_EQ(error_of(worker_->cancel_through()), "ok");
  ASSERT_EQ(error_of(worker_->play_bytes(tone_wav(300), "vurn_null", 1)), "ok");
  ASSERT_EQ(error_of(worker_->play_bytes(tone_wav(300), "vurn_null", 1)), "ok");
  ASSERT_EQ(error_of(worker_->play(false)), "ok");
  // Waits for at least three and compares exactly afterwards: an extra call for the cancelled or
  // the replaced sound would carry the count past 3.
  ASSERT_TRUE(eventually([&] { return ends.load() >= 3; }, std::chrono::seconds(5)));
  auto status = worker_->check_output();
  ASSERT_TRUE(status) << status.error().message();
  EXPECT_TRUE(status->finished);
  EXPECT_EQ(ends.load(), 3);
  // The listener refers to the local counter, but the worker lives on until the fixture is
  // destroyed, so it has to be detached before the test body ends.
  worker_->on_played_out(nullptr);
}

}  // namespace
}  // namespace vurn::app::playback
