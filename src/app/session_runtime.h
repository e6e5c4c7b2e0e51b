#pragma once
// SessionRuntime: how the service core and the request handlers reach the
// service host's link to the user's session (change events to the clients,
// the session state, the main thread, the desktop program, the shortcuts).
// The service host implements it once (its ServiceContext); the core keeps a
// shared reference. Every operation may be called from any thread.

#include <boost/asio/awaitable.hpp>

#include <functional>

#include "domain/error.h"
#include "domain/json/value.h"
#include "domain/model/settings_shortcuts.h"

namespace vurn::app {

class SessionRuntime {
 public:
  virtual ~SessionRuntime() = default;

  // A change event with resource "workspace"; AppCore::notify_changed ends with it.
  virtual void publish_workspace_changed() = 0;
  // The session state's "locked" member; an unreadable state counts as locked.
  virtual bool is_session_locked() = 0;
  // A change event with resource "runtime".
  virtual void publish_runtime_changed() = 0;
  // The object "service.status" reports as its member "host".
  virtual domain::json::Value runtime_status() = 0;
  // Launches the desktop program of this run (blocking work off the runtime's threads).
  virtual boost::asio::awaitable<Result<void>> open_desktop() = 0;
  // Queues `closure` for the main thread; returns without waiting for it.
  virtual Result<void> dispatch_to_host(std::function<void()> closure) = 0;
  virtual boost::asio::awaitable<Result<void>> update_shortcuts(
      domain::model::ShortcutSettings shortcuts) = 0;
  virtual boost::asio::awaitable<Result<void>> set_login_startup(bool enabled) = 0;
  // Whether a client's last heartbeat said its window is visible, focused and not minimized.
  virtual bool desktop_in_focus() = 0;
};

}  // namespace vurn::app
