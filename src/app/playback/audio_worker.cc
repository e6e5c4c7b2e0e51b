/*
 * Plays one sound at a time on a dedicated thread that owns the output, stream and player, while
 * other threads send it commands through a channel. Playback takes two steps: play_bytes decodes
 * the audio and leaves it paused, then play starts it. A shared generation counter ties them
 * together: preparing takes the next number, and a cancel, interrupt or mute advances it again, so
 * work carrying an older number is refused or discarded even when its command was already queued.
 */
#include "app/playback/audio_worker.h"

#include <chrono>
#include <system_error>
#include <thread>
#include <variant>

#include "app/playback/system_audio_output.h"
#include "platform/audio/pcm_audio.h"
#include "platform/process/thread_name.h"
#include "runtime/oneshot.h"

namespace vurn::app::playback {

namespace {

using runtime::OneshotSender;

// Bounds only the caller's wait. The thread may still carry out the command afterwards, which is
// why play_bytes and play advance the generation when they fail.
constexpr auto kReplyWait = std::chrono::seconds(5);
constexpr auto kDuckPoll = std::chrono::milliseconds(50);
constexpr auto kDeviceCheckInterval = std::chrono::seconds(2);

constexpr const char* kUnavailable = "Audio worker is unavailable";
constexpr const char* kNoResponse = "Audio worker did not respond";
constexpr const char* kMuted = "Audio playback is muted";
constexpr const char* kCancelled = "Audio playback request was cancelled";
constexpr const char* kRevoked = "Prepared audio is missing or its playback authorization was revoked";

}  // namespace

struct PlayBytes {
  OneshotSender<Result<void>> reply;
  std::string audio;
  std::optional<std::string> device;
  float volume;
  std::uint64_t generation;
};
struct Stop {
  OneshotSender<Result<void>> reply;
};
struct Play {
  OneshotSender<Result<void>> reply;
  std::uint64_t generation;
  bool duck;
};
struct Cancel {
  OneshotSender<Result<void>> reply;
  std::uint64_t generation;
};
struct CheckOutput {
  OneshotSender<Result<PlaybackStatus>> reply;
};

struct AudioCommand {
  std::variant<PlayBytes, Stop, Play, Cancel, CheckOutput> body;
};

namespace {

// Sends `command` built around a fresh reply channel and waits for the answer.
template <class T, class Make>
Result<T> request(const runtime::ChannelSender<AudioCommand>& commands, Make make) {
  auto [tx, rx] = runtime::oneshot<Result<T>>();
  // This send gives a true value when the command could not be passed on, unlike the reply
  // sender's, which is true on delivery.
  if (commands.send(AudioCommand{make(std::move(tx))})) return fail(kUnavailable);
  auto answer = rx.recv_blocking_for(kReplyWait);
  if (!answer || !*answer) return fail(kNoResponse);
  return std::move(**answer);
}

struct Prepared {
  std::optional<std::uint64_t> duration_ms;
  std::unique_ptr<AudioOutputStream> stream;
  std::unique_ptr<AudioPlayer> player;
  std::string device;
  bool ducked = false;
  std::int32_t duck_token = 0;
  runtime::Clock::SteadyTime last_device_check;
  std::uint64_t generation = 0;
};

class Thread {
 public:
  Thread(std::unique_ptr<AudioOutput> output, runtime::ChannelReceiver<AudioCommand> commands,
         std::shared_ptr<AudioWorker::Shared> shared, std::shared_ptr<const runtime::Clock> clock)
      : output_(std::move(output)),
        commands_(std::move(commands)),
        shared_(std::move(shared)),
        clock_(std::move(clock)) {}

  void run() {
    output_->repair_ducked_audio();
    for (;;) {
      std::optional<AudioCommand> command;
      // The end of a sound does not wake this thread, so while other programs are lowered it polls
      // every 50 ms to restore them; otherwise it sleeps until a command comes.
      if (current_ && current_->ducked) {
        if (!current_->player->has_sound_left()) restore_duck(*current_);
        command = commands_.recv_blocking_for(kDuckPoll);
        if (!command) {
          if (commands_.closed()) break;
          continue;
        }
      } else {
        command = commands_.recv_blocking();
        if (!command) break;
      }
      std::visit([this](auto& c) { handle(c); }, command->body);
    }
    discard(current_);
  }

 private:
  bool authorised(std::uint64_t g) const {
    return g == shared_->generation.load() && !shared_->muted.load();
  }

  void restore_duck(Prepared& p) {
    if (!p.ducked) return;
    output_->restore_other_audio(p.duck_token);
    p.ducked = false;
    p.duck_token = 0;
  }

  // Restores ducked audio, then closes the player and the stream.
  void discard(std::optional<Prepared>& p) {
    if (!p) return;
    restore_duck(*p);
    p->player.reset();
    p->stream.reset();
    p.reset();
  }

  Result<Prepared> prepare(PlayBytes& c) {
    std::optional<std::string> name;
    if (!c.device || c.device->empty() || *c.device == "default") {
      auto def = output_->default_device();
      if (!def) return std::unexpected(def.error());
      // An empty outer optional means there is no default device; an empty inner one is a device
      // with an unreadable name, which the check on name below turns away.
      if (!*def) return fail("No output audio device is available");
      name = **def;
    } else {
      auto devices = output_->output_devices();
      if (!devices) return std::unexpected(devices.error());
      bool found = false;
      for (const auto& d : *devices) {
        if (d && *d == *c.device) {
          found = true;
          name = d;
          break;
        }
      }
      if (!found) return fail("Selected audio device is unavailable: " + *c.device);
    }
    if (!name) return fail("Could not identify the selected audio output");
    auto pcm = platform::audio::decode_speech_audio(c.audio);
    if (!pcm) return std::unexpected(pcm.error());
    Prepared p;
    p.duration_ms = pcm->duration_ms();
    auto stream = output_->open_stream(*name);
    if (!stream) return fail("Could not open audio output: " + stream.error().message());
    auto player = (*stream)->create_player(std::move(*pcm), c.volume);
    if (!player) return fail("Could not create audio player: " + player.error().message());
    p.stream = std::move(*stream);
    p.player = std::move(*player);
    // The callback may run on any thread, so it captures the shared state and the number by value
    // and does not touch this object or the player.
    p.player->when_played_out([shared = shared_, generation = c.generation] { shared->played_out(generation); });
    p.player->set_paused(true);
    p.device = std::move(*name);
    p.last_device_check = clock_->steady_now();
    p.generation = c.generation;
    return p;
  }

  // A cancel or mute can come while audio is being decoded and the device opened, so the
  // generation is tested on entry, after preparation and again after the reply.
  void handle(PlayBytes& c) {
    if (!authorised(c.generation)) {
      c.reply.send(fail(kCancelled));
      return;
    }
    discard(current_);
    auto prepared = prepare(c);
    c.audio.clear();
    c.audio.shrink_to_fit();
    if (!prepared) {
      c.reply.send(std::unexpected(prepared.error()));
      return;
    }
    std::optional<Prepared> fresh(std::move(*prepared));
    if (!authorised(c.generation)) {
      discard(fresh);
      c.reply.send(fail(kCancelled));
      return;
    }
    // Delivery shows that the caller is still waiting; after a timeout the fresh player is
    // dropped. A play sent on success queues behind this handler, so it finds current_ already
    // set.
    bool delivered = c.reply.send(Result<void>());
    if (delivered && authorised(c.generation)) {
      discard(current_);
      current_ = std::move(fresh);
      shared_->prepared.store(c.generation);
    } else {
      discard(fresh);
    }
  }

  void handle(Stop& c) {
    // The player and the generation are kept, so a later play can resume this sound.
    if (current_) {
      current_->player->set_paused(true);
      restore_duck(*current_);
    }
    c.reply.send(Result<void>());
  }

  void handle(Play& c) {
    // The lock keeps a mute or interrupt from landing between the check and the unpausing: it
    // either comes first and the play is refused, or its Cancel follows in the queue.
    std::lock_guard lock(shared_->lock);
    if (!current_ || current_->generation != c.generation || !authorised(c.generation)) {
      c.reply.send(fail(kRevoked));
      return;
    }
    // Lowering again would overwrite the first token, which could then no longer be restored.
    if (c.duck && !current_->ducked && current_->player->has_sound_left()) {
      std::int32_t token = output_->duck_other_audio();
      if (token != 0) {
        current_->ducked = true;
        current_->duck_token = token;
      }
    }
    current_->player->set_paused(false);
    c.reply.send(Result<void>());
  }

  void handle(Cancel& c) {
    // Numbers are taken under the lock but may be sent after it, so commands can arrive out of
    // order. Cancel 5 discards a sound of generation 4 but leaves one of generation 6.
    if (current_ && current_->generation <= c.generation) discard(current_);
    c.reply.send(Result<void>());
  }

  void handle(CheckOutput& c) {
    if (!current_) {
      c.reply.send(PlaybackStatus{});
      return;
    }
    if (clock_->steady_now() - current_->last_device_check >= kDeviceCheckInterval) {
      if (auto failure = check_device(); !failure.empty()) {
        std::uint64_t g = current_->generation;
        // Revokes the lost sound only while its number is current; if a newer play_bytes has moved
        // the counter from 5 to 6, the exchange fails and 6 stays valid.
        shared_->generation.compare_exchange_strong(g, g + 1);
        discard(current_);
        c.reply.send(fail(failure));
        return;
      }
    }
    PlaybackStatus s;
    s.duration_ms = current_->duration_ms;
    s.position_ms = current_->player->position_ms();
    bool left = current_->player->has_sound_left();
    bool paused = current_->player->paused();
    s.playing = left && !paused;
    s.paused = left && paused;
    s.finished = !left;
    c.reply.send(s);
  }

  // Empty when the recorded device is still there, else the failure text.
  std::string check_device() {
    current_->last_device_check = clock_->steady_now();
    auto devices = output_->output_devices();
    if (!devices) return "device_check_failed: Could not enumerate audio outputs";
    bool unreadable = false;
    for (const auto& d : *devices) {
      // An unreadable name might be the device sought, so the result is then reported as
      // unverified, not as disconnected.
      if (!d) unreadable = true;
      else if (*d == current_->device) return {};
    }
    if (unreadable) return "device_check_failed: Could not verify the selected audio output";
    return "device_disconnected: Selected audio output is no longer available: " + current_->device;
  }

  std::unique_ptr<AudioOutput> output_;
  runtime::ChannelReceiver<AudioCommand> commands_;
  std::shared_ptr<AudioWorker::Shared> shared_;
  std::shared_ptr<const runtime::Clock> clock_;
  std::optional<Prepared> current_;
};

}  // namespace

Result<void> AudioWorker::play_bytes(std::string audio, std::optional<std::string> device, float volume) const {
  if (audio.empty() || audio.size() > kMaxAudioBytes) return fail("Audio must contain between 1 byte and 20 MB");
  // The negated range test also refuses NaN, for which both comparisons are false.
  if (!(volume >= 0.0F && volume <= 1.0F)) return fail("Volume must be between 0 and 1");
  std::uint64_t g = 0;
  {
    // With the test and the new number under one lock, a mute is either seen here or comes later
    // and revokes g.
    std::lock_guard lock(shared_->lock);
    if (shared_->muted.load()) return fail(kMuted);
    g = shared_->generation.fetch_add(1) + 1;
  }
  auto result = request<void>(commands_, [&](auto reply) {
    return PlayBytes{std::move(reply), std::move(audio), std::move(device), volume, g};
  });
  // After a timeout the thread may still be preparing this sound. If g is 5, the counter goes to 6
  // and the thread's next check discards the work; if another call has already advanced it, the
  // exchange leaves that number alone.
  if (!result) {
    std::lock_guard lock(shared_->lock);
    std::uint64_t expected = g;
    shared_->generation.compare_exchange_strong(expected, g + 1);
  }
  return result;
}

Result<void> AudioWorker::play(bool duck) const {
  if (shared_->muted.load()) return fail(kMuted);
  std::uint64_t g = shared_->generation.load();
  auto result = request<void>(commands_, [&](auto reply) { return Play{std::move(reply), g, duck}; });
  // A Play that timed out may still be queued or may already have started: the new number refuses
  // the first, and the Cancel, sent without waiting, ends the second.
  if (!result) {
    std::lock_guard lock(shared_->lock);
    std::uint64_t expected = g;
    if (shared_->generation.compare_exchange_strong(expected, g + 1)) {
      auto [tx, rx] = runtime::oneshot<Result<void>>();
      commands_.send(AudioCommand{Cancel{std::move(tx), g + 1}});
    }
  }
  return result;
}

Result<void> AudioWorker::stop() const {
  return request<void>(commands_, [](auto reply) { return Stop{std::move(reply)}; });
}

Result<void> AudioWorker::cancel_through() const {
  std::uint64_t g = 0;
  {
    std::lock_guard lock(shared_->lock);
    g = shared_->generation.fetch_add(1) + 1;
  }
  // The lock is released before this wait, because a Play queued ahead of the Cancel needs it.
  return request<void>(commands_, [g](auto reply) { return Cancel{std::move(reply), g}; });
}

Result<PlaybackStatus> AudioWorker::check_output() const {
  return request<PlaybackStatus>(commands_, [](auto reply) { return CheckOutput{std::move(reply)}; });
}

// The caller must hold the shared lock. No reply is awaited, since the audio thread may itself
// need that lock to get past a queued Play.
void AudioWorker::cancel_current_locked() const {
  std::uint64_t g = shared_->generation.fetch_add(1) + 1;
  auto [tx, rx] = runtime::oneshot<Result<void>>();
  commands_.send(AudioCommand{Cancel{std::move(tx), g}});
}

void AudioWorker::interrupt() const {
  std::lock_guard lock(shared_->lock);
  cancel_current_locked();
}

// Unmuting revives nothing: a sound revoked by the mute has to be prepared again with play_bytes.
void AudioWorker::set_muted(bool muted) const {
  std::lock_guard lock(shared_->lock);
  shared_->muted.store(muted);
  if (muted) cancel_current_locked();
}

void AudioWorker::on_played_out(std::function<void()> listener) const {
  std::lock_guard lock(shared_->listener_lock);
  shared_->listener = std::move(listener);
}

// Discarding a sound does not clear its number, so the answer can stay true after the player is
// gone. An end reported for generation 3 does not count once 4 is prepared.
bool AudioWorker::played_to_end() const {
  const std::uint64_t prepared = shared_->prepared.load();
  return prepared != 0 && shared_->played_out_generation.load() == prepared;
}

// The number is stored before the listener runs, so the listener can already rely on it. Holding
// listener_lock makes on_played_out wait for a call in progress on another thread.
void AudioWorker::Shared::played_out(std::uint64_t generation) {
  played_out_generation.store(generation);
  std::lock_guard hold(listener_lock);
  if (listener) listener();
}

Result<AudioWorker> start_audio_worker(AudioOutputFactory output, std::shared_ptr<const runtime::Clock> clock) {
  auto [tx, rx] = runtime::channel<AudioCommand>();
  auto shared = std::make_shared<AudioWorker::Shared>();
  try {
    std::thread thread([output = std::move(output), rx = std::move(rx), shared, clock = std::move(clock)]() mutable {
      platform::set_current_thread_name("vurn-audio");
      Thread(output(), std::move(rx), std::move(shared), std::move(clock)).run();
    });
    // Nothing joins this thread; it ends when run finds the command channel closed.
    thread.detach();
  } catch (const std::system_error& e) {
    return fail("Could not start audio worker: " + e.code().message());
  }
  return AudioWorker(std::move(tx), std::move(shared));
}

Result<AudioWorker> start_audio_worker(std::shared_ptr<const runtime::Clock> clock) {
  auto output = [clock] { return make_system_audio_output(clock); };
  return start_audio_worker(std::move(output), std::move(clock));
}

}  // namespace vurn::app::playback
