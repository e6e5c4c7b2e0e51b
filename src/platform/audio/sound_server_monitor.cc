#include "platform/audio/sound_server_monitor.h"

#include <pulse/pulseaudio.h>

#include "platform/audio/pulse_sink_info.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>

namespace vurn::platform::audio {

namespace {

constexpr std::chrono::milliseconds kFirstRetry{1000};
constexpr std::chrono::milliseconds kLongestRetry{30000};

}  // namespace

// Two locks: the event loop's (every pa_* call, and the fields marked so)
// and `mutex` (what reads see). The loop thread takes `mutex` inside the
// loop lock; readers never take the loop lock while holding `mutex`.
struct SoundServerMonitor::Impl {
  std::string client_name;
  pa_threaded_mainloop* loop = nullptr;

  // Under the loop lock.
  pa_context* context = nullptr;
  pa_time_event* retry = nullptr;
  std::chrono::milliseconds backoff = kFirstRetry;
  bool refreshing = false;
  bool refresh_again = false;
  int refresh_left = 0;  // replies the refresh under way still waits for
  bool refresh_failed = false;
  Snapshot fresh;

  // Under `mutex`.
  mutable std::mutex mutex;
  std::condition_variable changed;
  std::optional<Snapshot> state;
  bool connecting = false;
  std::uint64_t attempts_started = 0;
  std::chrono::steady_clock::time_point last_attempt;
  std::uint64_t attempts_settled = 0;
  std::function<void()> on_change;

  pa_mainloop_api* api() { return pa_threaded_mainloop_get_api(loop); }

  // The attempt under way ended: with `heard` (the connection is ready and
  // this is what the server said) or without (the server cannot be read).
  void settle(std::optional<Snapshot> heard) {
    std::function<void()> told;
    {
      std::lock_guard lock(mutex);
      state = std::move(heard);
      connecting = false;
      attempts_settled = attempts_started;
      told = on_change;
    }
    changed.notify_all();
    if (told) told();
  }

  void drop_context() {
    if (context == nullptr) return;
    pa_context_set_state_callback(context, nullptr, nullptr);
    pa_context_set_subscribe_callback(context, nullptr, nullptr);
    pa_context_disconnect(context);
    pa_context_unref(context);
    context = nullptr;
    refreshing = false;
    refresh_again = false;
  }

  // An answer is owed to readers from now on.
  void begin_attempt() {
    std::lock_guard lock(mutex);
    connecting = true;
    ++attempts_started;
    last_attempt = std::chrono::steady_clock::now();
  }

  void connect_now() {
    if (retry != nullptr) {
      api()->time_free(retry);
      retry = nullptr;
    }
    drop_context();
    begin_attempt();
    context = pa_context_new(api(), client_name.c_str());
    if (context == nullptr) {
      lost();
      return;
    }
    pa_context_set_state_callback(context, &Impl::on_state, this);
    if (pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) lost();
  }

  // The server cannot be read now: tell the readers and try again later.
  void lost() {
    settle(std::nullopt);
    if (retry != nullptr) return;
    timeval when{};
    pa_timeval_add(pa_gettimeofday(&when), static_cast<pa_usec_t>(backoff.count()) * PA_USEC_PER_MSEC);
    retry = api()->time_new(api(), &when, &Impl::on_retry, this);
    backoff = std::min(backoff * 2, kLongestRetry);
  }

  // Asks for the sinks and the default sink; changes that come meanwhile
  // ask again once this answer is in.
  void refresh() {
    if (refreshing) {
      refresh_again = true;
      return;
    }
    refreshing = true;
    refresh_failed = false;
    fresh = Snapshot{};
    refresh_left = 2;
    pa_operation* sinks = pa_context_get_sink_info_list(context, &Impl::on_sink, this);
    if (sinks != nullptr) pa_operation_unref(sinks); else reply_done(false);
    pa_operation* server = pa_context_get_server_info(context, &Impl::on_server, this);
    if (server != nullptr) pa_operation_unref(server); else reply_done(false);
  }

  void reply_done(bool ok) {
    if (!ok) refresh_failed = true;
    if (--refresh_left > 0) return;
    refreshing = false;
    // A failed request leaves what was heard before; the connection's own
    // failure, if that is the cause, follows.
    if (!refresh_failed) {
      settle(fresh);
    } else {
      {
        std::lock_guard lock(mutex);
        connecting = false;
        attempts_settled = attempts_started;
      }
      changed.notify_all();
    }
    if (refresh_again) {
      refresh_again = false;
      refresh();
    }
  }

  static void on_state(pa_context* c, void* ud) {
    auto* im = static_cast<Impl*>(ud);
    if (c != im->context) return;
    switch (pa_context_get_state(c)) {
      case PA_CONTEXT_READY: {
        im->backoff = kFirstRetry;
        pa_context_set_subscribe_callback(c, &Impl::on_event, im);
        auto mask = static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SINK | PA_SUBSCRIPTION_MASK_SERVER);
        if (pa_operation* op = pa_context_subscribe(c, mask, nullptr, nullptr)) pa_operation_unref(op);
        im->refresh();
        break;
      }
      case PA_CONTEXT_FAILED:
      case PA_CONTEXT_TERMINATED:
        im->lost();
        break;
      default:
        break;
    }
  }

  static void on_event(pa_context* c, pa_subscription_event_type_t type, std::uint32_t, void* ud) {
    auto* im = static_cast<Impl*>(ud);
    if (c != im->context) return;
    auto facility = type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
    if (facility == PA_SUBSCRIPTION_EVENT_SINK || facility == PA_SUBSCRIPTION_EVENT_SERVER) im->refresh();
  }

  static void on_sink(pa_context* c, const pa_sink_info* i, int eol, void* ud) {
    auto* im = static_cast<Impl*>(ud);
    if (c != im->context) return;
    if (eol == 0 && i != nullptr) {
      im->fresh.sinks.push_back(sink_info_of(*i));
      return;
    }
    im->reply_done(eol > 0);
  }

  static void on_server(pa_context* c, const pa_server_info* i, void* ud) {
    auto* im = static_cast<Impl*>(ud);
    if (c != im->context) return;
    if (i != nullptr && i->default_sink_name != nullptr) im->fresh.default_sink = i->default_sink_name;
    im->reply_done(i != nullptr);
  }

  static void on_retry(pa_mainloop_api* a, pa_time_event* e, const timeval*, void* ud) {
    auto* im = static_cast<Impl*>(ud);
    a->time_free(e);
    im->retry = nullptr;
    im->connect_now();
  }
};

const SinkInfo* SoundServerMonitor::Snapshot::default_sink_info() const {
  if (default_sink.empty()) return nullptr;
  auto it = std::find_if(sinks.begin(), sinks.end(), [&](const SinkInfo& s) { return s.name == default_sink; });
  return it == sinks.end() ? nullptr : &*it;
}

SoundServerMonitor::SoundServerMonitor(std::string_view client_name) : impl_(std::make_unique<Impl>()) {
  Impl& im = *impl_;
  im.client_name = std::string(client_name);
  im.loop = pa_threaded_mainloop_new();
  if (im.loop == nullptr) return;  // reads find no server
  pa_threaded_mainloop_set_name(im.loop, "vurn-sound");
  pa_threaded_mainloop_lock(im.loop);
  im.connect_now();
  pa_threaded_mainloop_unlock(im.loop);
  if (pa_threaded_mainloop_start(im.loop) < 0) {
    pa_threaded_mainloop_lock(im.loop);
    if (im.retry != nullptr) im.api()->time_free(im.retry);
    im.retry = nullptr;
    im.drop_context();
    pa_threaded_mainloop_unlock(im.loop);
    pa_threaded_mainloop_free(im.loop);
    im.loop = nullptr;
    im.settle(std::nullopt);
  }
}

SoundServerMonitor::~SoundServerMonitor() {
  if (impl_->loop == nullptr) return;
  pa_threaded_mainloop_lock(impl_->loop);
  if (impl_->retry != nullptr) impl_->api()->time_free(impl_->retry);
  impl_->retry = nullptr;
  impl_->drop_context();
  pa_threaded_mainloop_unlock(impl_->loop);
  pa_threaded_mainloop_stop(impl_->loop);
  pa_threaded_mainloop_free(impl_->loop);
}

SoundServerMonitor& SoundServerMonitor::process() {
  static auto* monitor = new SoundServerMonitor("VURN");  // lives as long as the process
  return *monitor;
}

std::optional<SoundServerMonitor::Snapshot> SoundServerMonitor::snapshot(std::chrono::milliseconds wait) {
  Impl& im = *impl_;
  bool kick = false;
  {
    std::lock_guard lock(im.mutex);
    if (im.state) return im.state;
    // At most one attempt a second comes from reads.
    kick = wait.count() > 0 && !im.connecting && im.loop != nullptr &&
           std::chrono::steady_clock::now() - im.last_attempt >= kFirstRetry;
  }
  if (kick) {
    // Away: try now rather than at the next retry; connected but without an
    // answer (its requests failed): ask again.
    pa_threaded_mainloop_lock(im.loop);
    const pa_context_state_t now = im.context ? pa_context_get_state(im.context) : PA_CONTEXT_FAILED;
    if (now == PA_CONTEXT_READY) {
      if (!im.refreshing) {
        im.begin_attempt();
        im.refresh();
      }
    } else if (!PA_CONTEXT_IS_GOOD(now)) {
      im.connect_now();
    }
    pa_threaded_mainloop_unlock(im.loop);
  }
  std::unique_lock lock(im.mutex);
  const std::uint64_t owed = im.attempts_started;
  im.changed.wait_for(lock, wait, [&] { return im.state.has_value() || im.attempts_settled >= owed; });
  return im.state;
}

void SoundServerMonitor::set_change_callback(std::function<void()> on_change) {
  std::lock_guard lock(impl_->mutex);
  impl_->on_change = std::move(on_change);
}

std::uint64_t SoundServerMonitor::connections_made() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->attempts_started;
}

}  // namespace vurn::platform::audio
