#pragma once
// SessionObserver: follows the user's login session on the system bus
// (logind): whether it is locked (LockedHint, Lock, Unlock), active, or
// about to sleep (PrepareForSleep), and a shutdown request
// (PrepareForShutdown). It runs on a thread of its own with its own GLib
// main context; flags are atomics that any thread may read.
//
//   SessionObserver observer;
//   observer.set_suspend_callback([] { stop_speaking(); });
//   observer.start();
//   if (observer.session_unavailable()) ...
//
// The session is the caller's (GetSessionByPID), else $XDG_SESSION_ID's
// (GetSession), else, without that variable (started outside the session,
// as by the user's service manager), the user's display session (User's
// Display), followed as it changes; while the user has none the session is
// not active. A session of another user is not taken: without one of the
// user's the observer follows none (session_followed() false) and the
// session is not active. Without a bus the observer stays inactive. Either
// way the session counts as unavailable.

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace vurn::platform {

class SessionObserver {
 public:
  using Callback = std::function<void()>;

  SessionObserver();
  ~SessionObserver();
  SessionObserver(const SessionObserver&) = delete;
  SessionObserver& operator=(const SessionObserver&) = delete;

  // Starts the observer thread once; later calls return at once. Does not
  // wait for the session to be found.
  void start();
  // Waits up to `timeout_ms` until the first reading is done (found or not).
  bool wait_started(int timeout_ms) const;
  bool started() const { return started_.load(); }
  // The first reading is done: from now on the flags say what the session is.
  bool ready() const { return ready_.load(); }

  // Run on the observer thread after lock, session end and suspend, and
  // after unlock and resume; replaced at any time.
  void set_suspend_callback(Callback callback);
  void set_resume_callback(Callback callback);
  // Run on the observer thread when the system is about to shut down.
  void set_shutdown_callback(Callback callback);
  // Run on the observer thread after any change of the flags below or of
  // the session followed.
  void set_change_callback(Callback callback);

  bool active() const { return active_.load(); }
  bool locked() const { return locked_.load(); }
  bool suspending() const { return suspending_.load(); }
  bool session_active() const { return session_active_.load(); }
  // A session of this user is followed (none while the user has no display
  // session, or logind names another user's).
  bool session_followed() const { return followed_.load(); }
  // Inactive observer, suspending, session not active, or locked.
  bool session_unavailable() const;

  struct Loop;

 private:
  void run();
  void call(const std::shared_ptr<Callback>& slot_value) const;
  std::shared_ptr<Callback> load(int which) const;

  std::atomic<bool> active_{false};
  std::atomic<bool> locked_{false};
  std::atomic<bool> suspending_{false};
  std::atomic<bool> session_active_{false};
  std::atomic<bool> followed_{false};
  std::atomic<bool> started_{false};
  std::atomic<bool> ready_{false};
  mutable std::mutex callbacks_mutex_;
  std::shared_ptr<Callback> callbacks_[4];
  std::unique_ptr<Loop> loop_;
  std::thread thread_;

  friend struct Loop;
};

}  // namespace vurn::platform
