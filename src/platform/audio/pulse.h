#pragma once
// The PulseAudio client: a connection to the user's sound server (found the
// usual way: PULSE_SERVER, else the socket under XDG_RUNTIME_DIR) with the
// queries and volume changes the service needs, and a player that plays one
// decoded sound on one sink.
//
// A connection runs its own event thread; its methods block until the server
// answers and may be called from any thread. A player belongs to the thread
// that made it.
//
//   auto pulse = PulseConnection::connect("VURN");
//   auto player = PulsePlayer::open(*pulse, "vurn_null", std::move(pcm), 1.0F);
//   (*player)->set_paused(false);

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "domain/error.h"
#include "platform/audio/pcm_audio.h"

namespace vurn::platform::audio {

// The sound server's 100 % (PA_VOLUME_NORM).
inline constexpr std::uint32_t kVolumeNorm = 0x10000U;

struct SinkInfo {
  std::uint32_t index = 0;
  std::string name;
  std::string description;
  bool muted = false;
  std::string form_factor;  // "device.form_factor", may be empty
  std::string bus;          // "device.bus", may be empty
  std::optional<int> active_port_type;  // pa_device_port_type_t of the active port
};

struct SinkInputInfo {
  std::uint32_t index = 0;
  std::uint32_t sink = 0;
  std::optional<std::int64_t> process_id;  // "application.process.id"
  std::string application_name;
  std::string media_role;
  bool corked = false;
  bool muted = false;
  bool has_volume = false;
  std::vector<std::uint32_t> volume;  // per channel, kVolumeNorm is 100 %
};

class PulseConnection {
 public:
  // Connects without starting a server; fails with the library's text.
  static Result<std::shared_ptr<PulseConnection>> connect(std::string_view client_name);
  ~PulseConnection();
  PulseConnection(const PulseConnection&) = delete;
  PulseConnection& operator=(const PulseConnection&) = delete;

  // False once the server has closed the connection.
  bool healthy() const;

  Result<std::vector<SinkInfo>> sinks();
  // The default sink's name; empty when the server has none.
  Result<std::string> default_sink();
  Result<std::vector<SinkInputInfo>> sink_inputs();
  Result<void> set_sink_input_volume(std::uint32_t index, std::span<const std::uint32_t> volume);

  struct Impl;
  Impl& impl() { return *impl_; }

 private:
  explicit PulseConnection(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

class PulsePlayer {
 public:
  // Opens a corked stream on `sink` (it never moves to another sink) at
  // `volume` (0 to 1, linear) and queues the whole sound.
  static Result<std::unique_ptr<PulsePlayer>> open(const std::shared_ptr<PulseConnection>& pulse,
                                                   const std::string& sink, PcmAudio pcm,
                                                   float volume);
  ~PulsePlayer();
  PulsePlayer(const PulsePlayer&) = delete;
  PulsePlayer& operator=(const PulsePlayer&) = delete;

  void set_paused(bool paused);
  bool paused() const;
  // Every sample was played out.
  bool finished() const;
  // Calls `done` once, on the connection's event thread, when every sample
  // has been played out; at once, on the calling thread, when they already
  // have. `done` must not call into this player or its connection. A player
  // destroyed first never calls it.
  void when_finished(std::function<void()> done);
  // The server ended the stream (its sink went away, or the connection).
  bool lost() const;
  std::uint64_t position_ms() const;
  // When the first samples were handed to the server.
  std::optional<std::chrono::steady_clock::time_point> first_write_at() const;

  struct Impl;

 private:
  explicit PulsePlayer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace vurn::platform::audio
