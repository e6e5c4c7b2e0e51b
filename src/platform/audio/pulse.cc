/*
 * Turns libpulse's asynchronous API into blocking calls. Callbacks run on the loop's own thread
 * with the loop lock held; a caller takes that lock, starts an operation and sleeps in
 * pa_threaded_mainloop_wait, which gives the lock up until a callback signals. Queries collect
 * their answer in a struct on the caller's stack. The player feeds its samples from the write
 * callback, then asks for a drain, whose success marks the sound as finished and closes the
 * stream.
 */
#include "platform/audio/pulse.h"

#include "platform/audio/pulse_sink_info.h"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <functional>
#include <utility>

namespace vurn::platform::audio {

struct PulseConnection::Impl {
  pa_threaded_mainloop* loop = nullptr;
  pa_context* context = nullptr;

  // Reads the context's last error, so call it under the loop lock and before another request can
  // replace that error.
  std::string error_text() const { return pa_strerror(pa_context_errno(context)); }
};

namespace {

// Holds the loop lock for a scope. It must not be used inside a callback: the event thread already
// holds the lock there, and libpulse forbids locking from that thread.
class LoopLock {
 public:
  explicit LoopLock(pa_threaded_mainloop* loop) : loop_(loop) { pa_threaded_mainloop_lock(loop_); }
  ~LoopLock() { pa_threaded_mainloop_unlock(loop_); }
  LoopLock(const LoopLock&) = delete;
  LoopLock& operator=(const LoopLock&) = delete;

 private:
  pa_threaded_mainloop* loop_;
};

// The 0 means the callback does not wait for the woken thread to take note.
void signal_loop(void* loop) { pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0); }

// Waits, holding the loop lock, until `op` is no longer running.
Result<void> await_operation(PulseConnection::Impl& im, pa_operation* op) {
  // A null operation means the request could not be issued; the context holds the reason.
  if (op == nullptr) return fail(im.error_text());
  // Signals are shared by all waiters on the loop, so a wake-up does not prove that this operation
  // ended and the state is checked again.
  while (pa_operation_get_state(op) == PA_OPERATION_RUNNING) {
    pa_threaded_mainloop_wait(im.loop);
  }
  // The state is read before the unref, which may free the operation. An operation cancelled by a
  // lost connection is not DONE and becomes an error.
  bool done = pa_operation_get_state(op) == PA_OPERATION_DONE;
  pa_operation_unref(op);
  if (!done) return fail(im.error_text());
  return {};
}

// The user data of a list request. It lives on the caller's stack, which is sound because the
// caller waits for the operation before returning.
template <class T>
struct ListQuery {
  PulseConnection::Impl* im;
  std::vector<T> items;
};

}  // namespace

std::string pulse_property(const pa_proplist* list, const char* key) {
  const char* v = list ? pa_proplist_gets(list, key) : nullptr;
  return v ? v : "";
}

// Copies every string, since libpulse's structure is valid only during the callback.
SinkInfo sink_info_of(const pa_sink_info& info) {
  SinkInfo s;
  s.index = info.index;
  s.name = info.name ? info.name : "";
  s.description = info.description ? info.description : "";
  s.muted = info.mute != 0;
  s.form_factor = pulse_property(info.proplist, PA_PROP_DEVICE_FORM_FACTOR);
  s.bus = pulse_property(info.proplist, PA_PROP_DEVICE_BUS);
  if (info.active_port) s.active_port_type = static_cast<int>(info.active_port->type);
  return s;
}

PulseConnection::PulseConnection(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

PulseConnection::~PulseConnection() {
  if (impl_->context) {
    {
      LoopLock lock(impl_->loop);
      // Cleared first so that disconnecting does not call back into this object.
      pa_context_set_state_callback(impl_->context, nullptr, nullptr);
      pa_context_disconnect(impl_->context);
      pa_context_unref(impl_->context);
    }
  }
  // Stopping joins the event thread, which may need the loop lock to finish, so the lock is
  // released by the inner block before this.
  pa_threaded_mainloop_stop(impl_->loop);
  pa_threaded_mainloop_free(impl_->loop);
}

Result<std::shared_ptr<PulseConnection>> PulseConnection::connect(std::string_view client_name) {
  auto im = std::make_unique<Impl>();
  im->loop = pa_threaded_mainloop_new();
  if (im->loop == nullptr) return fail("Could not create the sound server's event loop");
  // From here on the destructor cleans up after every failed step; it copes with a context that is
  // still null.
  std::shared_ptr<PulseConnection> conn(new PulseConnection(std::move(im)));
  Impl& c = *conn->impl_;
  std::string name(client_name);
  c.context = pa_context_new(pa_threaded_mainloop_get_api(c.loop), name.c_str());
  if (c.context == nullptr) return fail("Could not create the sound server's context");
  // Stays installed after connecting, so that a connection lost later also wakes a thread waiting
  // in await_operation.
  pa_context_set_state_callback(
      c.context, [](pa_context*, void* loop) { signal_loop(loop); }, c.loop);
  if (pa_threaded_mainloop_start(c.loop) < 0) return fail("Could not start the sound server's event loop");
  // Declared after conn, so on a failed return the lock is released before the destructor of conn
  // takes it again.
  LoopLock lock(c.loop);
  if (pa_context_connect(c.context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
    return fail(c.error_text());
  }
  for (;;) {
    pa_context_state_t state = pa_context_get_state(c.context);
    if (state == PA_CONTEXT_READY) break;
    if (!PA_CONTEXT_IS_GOOD(state)) return fail(c.error_text());
    pa_threaded_mainloop_wait(c.loop);
  }
  return conn;
}

bool PulseConnection::healthy() const {
  LoopLock lock(impl_->loop);
  return pa_context_get_state(impl_->context) == PA_CONTEXT_READY;
}

Result<std::vector<SinkInfo>> PulseConnection::sinks() {
  ListQuery<SinkInfo> q{impl_.get(), {}};
  LoopLock lock(impl_->loop);
  pa_operation* op = pa_context_get_sink_info_list(
      impl_->context,
      [](pa_context*, const pa_sink_info* i, int eol, void* ud) {
        auto* q = static_cast<ListQuery<SinkInfo>*>(ud);
        // The call with eol set carries no sink; it ends the list and is the one that wakes the
        // waiter.
        if (eol != 0 || i == nullptr) {
          signal_loop(q->im->loop);
          return;
        }
        q->items.push_back(sink_info_of(*i));
      },
      &q);
  if (auto ok = await_operation(*impl_, op); !ok) return std::unexpected(ok.error());
  return std::move(q.items);
}

Result<std::string> PulseConnection::default_sink() {
  struct Query {
    Impl* im;
    std::string name;
  } q{impl_.get(), {}};
  LoopLock lock(impl_->loop);
  pa_operation* op = pa_context_get_server_info(
      impl_->context,
      [](pa_context*, const pa_server_info* i, void* ud) {
        auto* q = static_cast<Query*>(ud);
        if (i && i->default_sink_name) q->name = i->default_sink_name;
        signal_loop(q->im->loop);
      },
      &q);
  if (auto ok = await_operation(*impl_, op); !ok) return std::unexpected(ok.error());
  return std::move(q.name);
}

Result<std::vector<SinkInputInfo>> PulseConnection::sink_inputs() {
  ListQuery<SinkInputInfo> q{impl_.get(), {}};
  LoopLock lock(impl_->loop);
  pa_operation* op = pa_context_get_sink_input_info_list(
      impl_->context,
      [](pa_context*, const pa_sink_input_info* i, int eol, void* ud) {
        auto* q = static_cast<ListQuery<SinkInputInfo>*>(ud);
        if (eol != 0 || i == nullptr) {
          signal_loop(q->im->loop);
          return;
        }
        SinkInputInfo s;
        s.index = i->index;
        s.sink = i->sink;
        std::string pid = pulse_property(i->proplist, PA_PROP_APPLICATION_PROCESS_ID);
        std::int64_t value = 0;
        auto [end, ec] = std::from_chars(pid.data(), pid.data() + pid.size(), value);
        // The whole text must be a number: "4321" gives 4321, while "4321x" or an empty text
        // leaves the process id unset.
        if (!pid.empty() && ec == std::errc() && end == pid.data() + pid.size()) s.process_id = value;
        s.application_name = pulse_property(i->proplist, PA_PROP_APPLICATION_NAME);
        s.media_role = pulse_property(i->proplist, PA_PROP_MEDIA_ROLE);
        s.corked = i->corked != 0;
        s.muted = i->mute != 0;
        s.has_volume = i->has_volume != 0;
        // values is a fixed-size array of which only the first channels entries count: a stereo
        // input copies two.
        s.volume.assign(i->volume.values, i->volume.values + i->volume.channels);
        q->items.push_back(std::move(s));
      },
      &q);
  if (auto ok = await_operation(*impl_, op); !ok) return std::unexpected(ok.error());
  return std::move(q.items);
}

Result<void> PulseConnection::set_sink_input_volume(std::uint32_t index,
                                                    std::span<const std::uint32_t> volume) {
  // The upper bound protects the fixed array in pa_cvolume that the copy below fills.
  if (volume.empty() || volume.size() > PA_CHANNELS_MAX) return fail("Invalid volume");
  pa_cvolume cv{};
  cv.channels = static_cast<std::uint8_t>(volume.size());
  std::copy(volume.begin(), volume.end(), cv.values);
  struct Query {
    Impl* im;
    bool success = false;
  } q{impl_.get()};
  LoopLock lock(impl_->loop);
  pa_operation* op = pa_context_set_sink_input_volume(
      impl_->context, index, &cv,
      [](pa_context*, int success, void* ud) {
        auto* q = static_cast<Query*>(ud);
        q->success = success != 0;
        signal_loop(q->im->loop);
      },
      &q);
  if (auto ok = await_operation(*impl_, op); !ok) return ok;
  // A completed operation only means the server answered; this flag tells whether it accepted the
  // change.
  if (!q.success) return fail(impl_->error_text());
  return {};
}

// ---- player ----

struct PulsePlayer::Impl {
  // Keeps the connection, and with it the loop and context, alive until the stream is gone.
  std::shared_ptr<PulseConnection> pulse;
  pa_threaded_mainloop* loop = nullptr;
  pa_stream* stream = nullptr;
  // Set once the drain is requested and kept until destruction, so that it is requested only once.
  pa_operation* drain = nullptr;
  PcmAudio pcm;
  std::size_t written = 0;  // bytes
  // Matches the corked start of the stream in open.
  bool paused = true;
  bool drained = false;
  bool lost = false;
  std::optional<std::chrono::steady_clock::time_point> first_write;
  std::function<void()> on_finished;

  std::size_t total_bytes() const { return pcm.samples.size() * sizeof(std::int16_t); }

  // Runs on the event thread (loop lock held).
  static void on_write(pa_stream* s, std::size_t wanted, void* ud) {
    auto* p = static_cast<Impl*>(ud);
    // With 1000 bytes left and 4096 wanted, 1000 are written.
    std::size_t left = p->total_bytes() - p->written;
    std::size_t n = std::min(wanted, left);
    if (n > 0) {
      const char* from = reinterpret_cast<const char*>(p->pcm.samples.data()) + p->written;
      // Without a free callback libpulse copies the data. written moves only on success, so a
      // refused piece is offered again at the next request.
      if (pa_stream_write(s, from, n, nullptr, 0, PA_SEEK_RELATIVE) == 0) {
        p->written += n;
        if (!p->first_write) p->first_write = std::chrono::steady_clock::now();
      }
    }
    if (p->written == p->total_bytes() && p->drain == nullptr) {
      p->drain = pa_stream_drain(
          s,
          [](pa_stream*, int success, void* ud) {
            auto* p = static_cast<Impl*>(ud);
            if (success) p->drained = true;
            signal_loop(p->loop);
            // The member is emptied before the call, so the callback can run only once. It runs
            // with the loop lock held.
            if (success && p->on_finished) std::exchange(p->on_finished, nullptr)();
            // Played out: a stream left connected would keep the sink from
            // suspending until the next speech.
            if (success) p->close_stream();
          },
          p);
    }
  }
  // Removing the callbacks first keeps the player's own disconnect from being recorded as a lost
  // stream.
  void close_stream() {
    pa_stream_set_write_callback(stream, nullptr, nullptr);
    pa_stream_set_state_callback(stream, nullptr, nullptr);
    if (pa_stream_get_state(stream) == PA_STREAM_READY) pa_stream_disconnect(stream);
  }
  static void on_state(pa_stream* s, void* ud) {
    auto* p = static_cast<Impl*>(ud);
    pa_stream_state_t state = pa_stream_get_state(s);
    if (state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED) p->lost = true;
    signal_loop(p->loop);
  }
};

PulsePlayer::PulsePlayer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

PulsePlayer::~PulsePlayer() {
  if (impl_->stream == nullptr) return;
  LoopLock lock(impl_->loop);
  // The drain callback holds a raw pointer to Impl, so it is cancelled before Impl is destroyed.
  if (impl_->drain) {
    pa_operation_cancel(impl_->drain);
    pa_operation_unref(impl_->drain);
  }
  impl_->close_stream();
  pa_stream_unref(impl_->stream);
}

Result<std::unique_ptr<PulsePlayer>> PulsePlayer::open(const std::shared_ptr<PulseConnection>& pulse,
                                                       const std::string& sink, PcmAudio pcm,
                                                       float volume) {
  if (pcm.channels == 0 || pcm.channels > PA_CHANNELS_MAX || pcm.sample_rate == 0) {
    return fail("Unsupported audio format");
  }
  auto im = std::make_unique<Impl>();
  // The reference, and the pointer given to the callbacks, stay valid when the unique_ptr moves,
  // because the Impl itself stays in place.
  Impl& p = *im;
  p.pulse = pulse;
  p.loop = pulse->impl().loop;
  p.pcm = std::move(pcm);
  pa_sample_spec spec{PA_SAMPLE_S16LE, p.pcm.sample_rate, static_cast<std::uint8_t>(p.pcm.channels)};
  std::unique_ptr<PulsePlayer> player(new PulsePlayer(std::move(im)));
  LoopLock lock(p.loop);
  pa_context* ctx = pulse->impl().context;
  p.stream = pa_stream_new(ctx, "VURN speech", &spec, nullptr);
  if (p.stream == nullptr) return fail(pulse->impl().error_text());
  pa_stream_set_write_callback(p.stream, &Impl::on_write, &p);
  pa_stream_set_state_callback(p.stream, &Impl::on_state, &p);
  pa_cvolume cv;
  // Converts linear gain to PulseAudio's cubic scale: 1.0 gives PA_VOLUME_NORM, and 0.125 gives
  // half of it.
  pa_cvolume_set(&cv, spec.channels, pa_sw_volume_from_linear(volume));
  // The server chooses every size (without an attribute the library asks
  // for 250 ms). A stream that pulls the sink's latency down can rewrite only
  // that much of what the sink has already mixed ahead, so after a silence
  // its first sound waited up to the sink's earlier latency (2 s). Pause and
  // cancel stay prompt: the server takes back what it mixed ahead when the
  // stream is corked or ends.
  pa_buffer_attr attr;
  attr.maxlength = attr.tlength = attr.prebuf = attr.minreq = attr.fragsize = static_cast<std::uint32_t>(-1);
  // The timing flags let position_ms interpolate the time locally between the server's updates.
  auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_START_CORKED | PA_STREAM_INTERPOLATE_TIMING |
                                              PA_STREAM_AUTO_TIMING_UPDATE | PA_STREAM_DONT_MOVE);
  if (pa_stream_connect_playback(p.stream, sink.c_str(), &attr, flags, &cv, nullptr) < 0) {
    return fail(pulse->impl().error_text());
  }
  for (;;) {
    // Nothing to play (a silent file) may drain, and close, at once.
    pa_stream_state_t state = pa_stream_get_state(p.stream);
    if (state == PA_STREAM_READY || p.drained) break;
    if (!PA_STREAM_IS_GOOD(state)) return fail(pulse->impl().error_text());
    pa_threaded_mainloop_wait(p.loop);
  }
  return player;
}

void PulsePlayer::set_paused(bool paused) {
  LoopLock lock(impl_->loop);
  if (impl_->paused == paused) return;
  impl_->paused = paused;
  // The wish is still recorded above, but a lost or closed stream is not touched.
  if (impl_->lost || impl_->drained) return;
  // The reply is not awaited, so this returns before the server has acted.
  if (pa_operation* op = pa_stream_cork(impl_->stream, paused ? 1 : 0, nullptr, nullptr)) {
    pa_operation_unref(op);
  }
}

bool PulsePlayer::paused() const {
  LoopLock lock(impl_->loop);
  return impl_->paused;
}

bool PulsePlayer::finished() const {
  LoopLock lock(impl_->loop);
  return impl_->drained;
}

bool PulsePlayer::lost() const {
  LoopLock lock(impl_->loop);
  return impl_->lost;
}

std::uint64_t PulsePlayer::position_ms() const {
  LoopLock lock(impl_->loop);
  auto duration = impl_->pcm.duration_ms().value_or(0);
  // The stream is closed after draining and can no longer tell the time, so the full length is
  // reported.
  if (impl_->drained) return duration;
  pa_usec_t usec = 0;
  if (impl_->lost || pa_stream_get_time(impl_->stream, &usec) < 0) return 0;
  // Microseconds to milliseconds, capped at the length: 2,500,000 µs into a 2400 ms sound gives
  // 2400.
  return std::min<std::uint64_t>(usec / 1000, duration);
}

void PulsePlayer::when_finished(std::function<void()> done) {
  {
    // Testing and storing under one lock keeps the drain from completing in between, which would
    // leave the callback uncalled.
    LoopLock lock(impl_->loop);
    if (!impl_->drained) {
      impl_->on_finished = std::move(done);
      return;
    }
  }
  // Reached only when already drained, with the lock released.
  if (done) done();
}

// Empty until a write has succeeded, so a sound without samples never sets it.
std::optional<std::chrono::steady_clock::time_point> PulsePlayer::first_write_at() const {
  LoopLock lock(impl_->loop);
  return impl_->first_write;
}

}  // namespace vurn::platform::audio
