/*
 * Builds the list of selectable devices by reading the sinks and the default sink over a
 * short-lived PulseAudio connection, then filtering them in a function that needs no server.
 */
#include "platform/audio/output_devices.h"

#include <set>

namespace vurn::platform::audio {

std::vector<OutputDevice> output_devices_of(const std::vector<SinkInfo>& sinks, const std::string& default_sink) {
  std::vector<OutputDevice> out;
  std::set<std::string> taken;
  for (const auto& sink : sinks) {
    // insert both tests and records the name, so the first of two equal names wins.
    if (sink.name.empty() || !taken.insert(sink.name).second) continue;
    // An empty default means unknown and marks nothing.
    out.push_back({sink.name, sink.description.empty() ? sink.name : sink.description,
                   !default_sink.empty() && sink.name == default_sink});
  }
  return out;
}

Result<std::vector<OutputDevice>> list_output_devices() {
  constexpr const char* kPrefix = "A backend-specific error has occurred: ";
  auto pulse = PulseConnection::connect("VURN devices");
  if (!pulse) return fail(kPrefix + pulse.error().message());
  auto sinks = (*pulse)->sinks();
  if (!sinks) return fail(kPrefix + sinks.error().message());
  // A default that cannot be read marks no device.
  auto default_sink = (*pulse)->default_sink();
  return output_devices_of(*sinks, default_sink ? *default_sink : std::string());
}

}  // namespace vurn::platform::audio
