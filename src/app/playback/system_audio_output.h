#pragma once
// The AudioOutput of this desktop: its PulseAudio server, and the native
// ducking of other programs' sound.

#include <memory>

#include "app/playback/audio_output.h"
#include "runtime/clock.h"

namespace vurn::app::playback {

// `clock` times how long a stream the server ended still counts as playing.
std::unique_ptr<AudioOutput> make_system_audio_output(std::shared_ptr<const runtime::Clock> clock);

}  // namespace vurn::app::playback
