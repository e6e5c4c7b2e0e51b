// Time from asking the system voice for a short sentence to the first
// samples handed to the sound server, beside espeak-ng run as a process
// writing the same sentence to a file. Needs no sound server of its own:
// it starts one with scripts/test-env.sh (a null sink) and ends it. The
// whole road, from the local API to the sink, is measured by
// scripts/bench-speech.sh.
//
//   vurn_bench_speech_first_sample [rounds]

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "integrations/speech/synthesize.h"
#include "platform/audio/pcm_audio.h"
#include "platform/audio/pulse.h"
#include "runtime/runtime.h"
#include "support/env_file.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
namespace audio = vurn::platform::audio;
namespace speech = vurn::integrations::speech;

const char* kSentence = "The build finished.";

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

struct Sample {
  double synth, ready, first;
};

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}
double p90(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[std::min(v.size() - 1, v.size() * 9 / 10)];
}

// One round through the service's path: provider, decoder, player.
bool first_sample(vurn::runtime::Runtime& rt, const std::shared_ptr<audio::PulseConnection>& pulse, Sample& out) {
  speech::SpeechProviderConfig config;
  config.settings.speech.provider = "system";
  auto t0 = Clock::now();
  auto wav = rt.block_on(speech::synthesize_with_provider(config, "en", kSentence));
  auto t1 = Clock::now();
  if (!wav) return false;
  auto pcm = audio::decode_speech_audio(*wav);
  if (!pcm) return false;
  auto player = audio::PulsePlayer::open(pulse, "vurn_null", std::move(*pcm), 1.0F);
  if (!player) return false;
  (*player)->set_paused(false);
  auto t2 = Clock::now();
  std::optional<Clock::time_point> first;
  while (!(first = (*player)->first_write_at())) {
    if (Clock::now() - t0 > std::chrono::seconds(5)) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
  out = {ms(t1 - t0), ms(t2 - t0), ms(*first - t0)};
  return true;
}

// espeak-ng -w FILE SENTENCE, from spawn to exit.
double espeak_process(const std::string& file) {
  std::vector<std::string> argv = {"espeak-ng", "-w", file, kSentence};
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  auto t0 = Clock::now();
  pid_t pid = -1;
  if (posix_spawnp(&pid, "espeak-ng", nullptr, nullptr, args.data(), environ) != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  return ms(Clock::now() - t0);
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
  char dir_template[] = "/tmp/vurn-bench-XXXXXX";
  if (mkdtemp(dir_template) == nullptr) return 1;
  std::string dir = dir_template;
  std::string script = std::string(VURN_SOURCE_DIR) + "/scripts/test-env.sh";
  if (std::system((script + " start " + dir + "/run pulse").c_str()) != 0) return 1;
  for (const auto& [name, value] : vurn::testing::read_env_file(dir + "/run/env")) {
    ::setenv(name.c_str(), value.c_str(), 1);
  }
  int rc = 1;
  auto rt = vurn::runtime::Runtime::start(2);
  auto pulse = audio::PulseConnection::connect("VURN bench");
  if (rt && pulse) {
    std::vector<double> synth, ready, first, process;
    Sample warm{};
    first_sample(**rt, *pulse, warm);  // loads the voice data once
    espeak_process(dir + "/x.wav");
    bool ok = true;
    for (int i = 0; i < rounds && ok; ++i) {
      // Alternate which runs first, so neither always finds a warm cache.
      for (int k = 0; k < 2 && ok; ++k) {
        if ((i + k) % 2 == 0) {
          Sample s{};
          ok = first_sample(**rt, *pulse, s);
          synth.push_back(s.synth);
          ready.push_back(s.ready);
          first.push_back(s.first);
        } else {
          double p = espeak_process(dir + "/x.wav");
          ok = p >= 0;
          process.push_back(p);
        }
      }
    }
    if (ok) {
      std::printf("speech_first_sample: \"%s\", %d rounds, milliseconds (median / p90)\n", kSentence, rounds);
      std::printf("  synthesize_with_provider (system voice)  %7.2f / %7.2f\n", median(synth), p90(synth));
      std::printf("  + decode, open stream, start            %7.2f / %7.2f\n", median(ready), p90(ready));
      std::printf("  first sample handed to PulseAudio        %7.2f / %7.2f\n", median(first), p90(first));
      std::printf("  espeak-ng -w as a process                %7.2f / %7.2f\n", median(process), p90(process));
      std::printf("  ratio first sample / process             %7.2f\n", median(first) / median(process));
      rc = 0;
    } else {
      std::fprintf(stderr, "speech_first_sample: a round failed\n");
    }
  }
  pulse = vurn::fail("done");
  if (rt) (*rt)->shutdown(std::chrono::seconds(2));
  std::system((script + " stop " + dir + "/run").c_str());
  std::system(("rm -rf " + dir).c_str());
  return rc;
}
