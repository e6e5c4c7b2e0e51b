#pragma once
// Runs one blocking AudioWorker command on the blocking pool, so that no
// async thread waits on the audio thread.

#include <boost/asio/awaitable.hpp>

#include "app/playback/audio_worker.h"
#include "domain/error.h"

namespace vurn::app::playback {

inline constexpr const char* kAudioWorkerUnavailableText = "Audio worker is unavailable";

enum class AudioStep { kCancelThrough, kStop };

boost::asio::awaitable<Result<void>> audio_call(const AudioWorker& audio, AudioStep step);

}  // namespace vurn::app::playback
