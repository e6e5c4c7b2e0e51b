#pragma once
// The SinkInfo of the server's own sink description, for the sound-server
// code that holds one (pulse.cc, sound_server_monitor.cc).

#include <string>

#include "platform/audio/pulse.h"

struct pa_sink_info;
struct pa_proplist;

namespace vurn::platform::audio {

// The property `key` of `list`; empty when either is missing.
std::string pulse_property(const pa_proplist* list, const char* key);

SinkInfo sink_info_of(const pa_sink_info& info);

}  // namespace vurn::platform::audio
