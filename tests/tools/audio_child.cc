// A second process for the audio tests, so that they can kill one mid-way.
//   audio_child duck    lowers other programs' sound, prints the token, waits to be killed
//   audio_child start   starts an audio worker, waits for its first answer, exits 0

#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "app/playback/audio_worker.h"
#include "platform/native/audio.h"

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "duck") == 0) {
    std::printf("%d\n", vurn_win_duck_other_audio());
    std::fflush(stdout);
    for (;;) ::pause();
  }
  if (argc == 2 && std::strcmp(argv[1], "start") == 0) {
    auto worker = vurn::app::playback::start_audio_worker();
    if (!worker) return 1;
    return worker->check_output() ? 0 : 1;
  }
  std::fprintf(stderr, "usage: audio_child duck|start\n");
  return 2;
}
