#pragma once
// The output devices the user may choose: PulseAudio's sinks, each once.

#include <string>
#include <vector>

#include "domain/error.h"
#include "platform/audio/pulse.h"

namespace vurn::platform::audio {

struct OutputDevice {
  std::string id;    // the sink name
  std::string name;  // its description (the name when it has none)
  bool is_default = false;
};

// The sinks in the server's order; a sink without a name, or with the name
// of one already taken, is skipped.
std::vector<OutputDevice> output_devices_of(const std::vector<SinkInfo>& sinks, const std::string& default_sink);

// The sound server's list; "A backend-specific error has occurred: " and
// its description when it cannot be read.
Result<std::vector<OutputDevice>> list_output_devices();

}  // namespace vurn::platform::audio
