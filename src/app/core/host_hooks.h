#pragma once
// HostHooks: the service host's side of the core, what the core calls back.

#include <boost/asio/awaitable.hpp>

#include "domain/error.h"
#include "domain/json/value.h"
#include "domain/model/settings.h"

namespace vurn::app::core {

class HostHooks {
 public:
  virtual ~HostHooks() = default;
  // Publishes a change to the clients; called after the core's notifications.
  virtual void changed() = 0;
  // Registers the global shortcuts; the failure's text for the user. It may
  // wait for the host's main thread, so it is awaited. Hosts without
  // shortcut support accept every change.
  virtual boost::asio::awaitable<Result<void>> apply_shortcuts(domain::model::ShortcutSettings /*old_shortcuts*/,
                                                               domain::model::ShortcutSettings /*new_shortcuts*/) {
    co_return Result<void>{};
  }
  // Turns starting at logon on or off; hosts without it accept every change.
  virtual Result<void> set_autostart(bool /*enabled*/) { return {}; }
  // Whether a desktop window holds the camera preview lease.
  virtual bool preview_lease_held() { return false; }
  // What the host reports of itself (the snapshot's diagnostics.host).
  virtual domain::json::Value status() { return domain::json::Value(domain::json::Object{}); }
};

}  // namespace vurn::app::core
