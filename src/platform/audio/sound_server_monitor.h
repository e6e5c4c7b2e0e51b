#pragma once
// SoundServerMonitor: one long-lived connection to the user's sound server
// that follows its sinks and its default sink through the server's change
// events, so that a read answers from what it last heard without a request.
// When the server goes away (or is not there yet) it connects again on its
// own, after 1 s and then less often, up to every 30 s, and at once when a
// read that may wait finds it away and a second has passed since the last
// attempt; meanwhile reads say the server cannot be read.
//
// Thread-safe: reads may come from any thread; the connection lives on its
// own event thread, "vurn-sound", which sleeps until the server speaks.
//
//   auto state = SoundServerMonitor::process().snapshot();
//   if (state) for (const SinkInfo& s : state->sinks) ...;

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/audio/pulse.h"

namespace vurn::platform::audio {

class SoundServerMonitor {
 public:
  struct Snapshot {
    std::vector<SinkInfo> sinks;
    std::string default_sink;  // empty when the server has none

    // The default sink, or null.
    const SinkInfo* default_sink_info() const;
  };

  // Starts connecting under `client_name`; does not wait for the server.
  explicit SoundServerMonitor(std::string_view client_name);
  ~SoundServerMonitor();
  SoundServerMonitor(const SoundServerMonitor&) = delete;
  SoundServerMonitor& operator=(const SoundServerMonitor&) = delete;

  // The process's monitor ("VURN"), made at the first call and kept until
  // the process ends.
  static SoundServerMonitor& process();

  // The state last heard; nullopt while there is no ready connection. The
  // first read, and a read that finds the server away (it tries at once),
  // wait up to `wait` for that attempt; with 0 a read only looks.
  std::optional<Snapshot> snapshot(std::chrono::milliseconds wait = std::chrono::seconds(2));

  // Runs on the event thread after each new reading of the server (or its
  // loss), outside the monitor's locks; replaced at any time.
  void set_change_callback(std::function<void()> on_change);

  // Connections made so far (the first included).
  std::uint64_t connections_made() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace vurn::platform::audio
