#pragma once
// NativeHost: the service's main thread as the host of its session objects.
// One GLib main loop runs on that thread; other threads hand it work through
// a bounded dispatch queue (at most 256 closures, first in first out, one
// wake-up each, never run nested) and never wait for it. The loop ends only
// through the host's destruction: a stop request, or the 250 ms watchdog
// that the request arms. SIGTERM, SIGHUP and SIGINT stand for the end of the
// user's session and run the session-end callback on the main thread.
//
//   NativeHost::watch_session_end_signals();          // first, at process start
//   NativeHost::start([&] { stop.raise(); });          // on the main thread
//   NativeHost::dispatch([] { /* runs on the main thread */ });
//   NativeHost::run_message_loop();                    // until NativeHost::stop()
//
// The static functions use the one process-wide host, which can be started
// once; NativeHostState is that host's machinery, usable on its own (tests
// run several, each on its own GLib context).

#include <atomic>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "domain/error.h"

typedef struct _GMainContext GMainContext;
typedef struct _GMainLoop GMainLoop;

namespace vurn::platform {

using HostClosure = std::move_only_function<void()>;
using SessionEndCallback = std::function<void()>;

inline constexpr std::size_t kHostQueueLimit = 256;

class NativeHostState : public std::enable_shared_from_this<NativeHostState> {
 public:
  // The loop runs on `context` (a new one when null); the calling thread is
  // the host thread.
  static std::shared_ptr<NativeHostState> create(SessionEndCallback session_end,
                                                 GMainContext* context = nullptr);
  ~NativeHostState();
  NativeHostState(const NativeHostState&) = delete;
  NativeHostState& operator=(const NativeHostState&) = delete;

  // On the host thread; returns once the host was destroyed.
  Result<void> run_message_loop();
  Result<void> dispatch(HostClosure closure);
  bool is_host_thread() const;
  void set_session_end_callback(SessionEndCallback callback);
  Result<void> stop();
  // Runs the session-end callback on the calling thread, under the failure guard.
  void end_session();

  bool stopping() const { return stopping_.load(); }
  bool closed() const { return closed_.load(); }
  GMainContext* context() const { return context_; }

 private:
  NativeHostState(SessionEndCallback session_end, GMainContext* context);
  void post(int (*handler)(void*));
  void run_front();
  void destroy();
  static int on_wake(void* self);
  static int on_stop(void* self);
  static int on_watchdog(void* self);

  GMainContext* context_;
  GMainLoop* loop_;
  std::mutex queue_lock_;
  std::deque<HostClosure> queue_;
  std::mutex callback_lock_;
  std::shared_ptr<SessionEndCallback> session_end_;
  std::thread::id host_thread_;
  std::atomic<bool> stopping_{false};
  std::atomic<bool> closed_{false};
  std::atomic<bool> watchdog_armed_{false};
  std::atomic<unsigned> watchdog_{0};
};

// The process's one host.
class NativeHost {
 public:
  // Attaches the session-end signal sources to the host's context. Until the
  // loop runs, such a signal waits there instead of ending the process.
  static void watch_session_end_signals();
  static Result<void> start(SessionEndCallback session_end);
  static Result<void> run_message_loop();
  static Result<void> dispatch(HostClosure closure);
  static bool is_host_thread();
  // The GLib context the host's loop runs; sources of the host thread attach here.
  static GMainContext* context();
  static Result<void> set_session_end_callback(SessionEndCallback callback);
  static Result<void> stop();
  // Runs the host's session-end callback on the calling thread (nothing
  // before the host is started).
  static void end_session();
};

}  // namespace vurn::platform
