#pragma once
// The status icon as a StatusNotifierItem with a com.canonical.dbusmenu
// menu on the session bus, over a connection of its own. Its method calls
// arrive on the GLib context given at creation. "Native status icon
// unavailable" without a session bus, a watcher, or its consent.

#include "platform/tray/tray.h"

namespace vurn::platform {

Result<std::unique_ptr<TrayIcon>> create_status_notifier(GMainContext* context, TrayIconSpec spec);

}  // namespace vurn::platform
