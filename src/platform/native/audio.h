#pragma once
// Lowering other programs' sound while the service speaks, and what kind of
// output device a sink is, on PulseAudio.
//
// Ducking lowers the sink inputs of other clients that play on the default
// sink (not muted, not corked, not event sounds, above 0.05) to
// max(volume × 0.25, 0.05) and hands back a token. A stream lowered by
// several overlapping tokens keeps one record with a count; it gets its first
// level back when the last token is restored, and only while its volume is
// still within 0.02 of the lowered one (else the user moved it). Every stream
// is recorded in a private journal under $XDG_RUNTIME_DIR/vurn before it is
// lowered; repair_ducked_audio brings back what a crashed process left low.
// Without a place for the journal nothing is lowered.
//
// Ducking blocks on the sound server and may run on any thread; one
// process-wide lock orders it. The mute, the endpoint kind and the device
// list answer from the process's SoundServerMonitor, without a request.

#include <cstdint>
#include <string_view>

#include "platform/audio/pulse.h"

extern "C" {
// A non-zero token when some stream was lowered, else 0.
std::int32_t vurn_win_duck_other_audio();
// Restores the streams of `token` and forgets it; 0 or an unknown token does nothing.
void vurn_win_restore_other_audio(std::int32_t token);
// 1 built-in speaker, 0 external or personal device, -1 unknown or not found.
// `name`: a sink name or description; null, empty or "default" (after
// trimming blanks) is the default sink.
std::int32_t vurn_win_output_endpoint_kind(const char* name);
// Restores and forgets every token.
void vurn_win_audio_shutdown();
}

namespace vurn::platform::native {

// Restores what the journal of an earlier process lists, once per process,
// before this process lowers anything.
void repair_ducked_audio();

// 1 when the default sink is muted, 0 when not, -1 when unknown.
int default_output_muted();

// Whether a sink has this name or description; false when the sound server
// cannot be read.
bool output_device_listed(std::string_view name);

// The service's view of vurn_win_output_endpoint_kind: 1 built-in speaker,
// 0 external, 2 unknown or not found (also for a name holding a NUL byte).
int output_device_kind(std::string_view name);

// The endpoint kind of one sink from its properties.
int classify_sink(const audio::SinkInfo& sink);

}  // namespace vurn::platform::native
