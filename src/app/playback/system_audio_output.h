#pragma once
// The AudioOutput of this desktop: its PulseAudio server, and the native
// ducking of other programs' sound.

#include <memory>

#include "app/playback/audio_output.h"

namespace vurn::app::playback {

std::unique_ptr<AudioOutput> make_system_audio_output();

}  // namespace vurn::app::playback
