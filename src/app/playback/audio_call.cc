#include "app/playback/audio_call.h"

#include <utility>

#include "runtime/blocking.h"

namespace vurn::app::playback {

boost::asio::awaitable<Result<void>> audio_call(const AudioWorker& audio, AudioStep step) {
  // Named locals: no temporary with a destructor inside the co_await.
  auto work = [worker = audio, step]() -> Result<void> {
    return step == AudioStep::kStop ? worker.stop() : worker.cancel_through();
  };
  auto answer = co_await runtime::run_blocking(std::move(work));
  if (!answer) co_return fail(kAudioWorkerUnavailableText);
  co_return std::move(*answer);
}

}  // namespace vurn::app::playback
