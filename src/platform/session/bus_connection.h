#pragma once
// A message-bus connection of the caller's own, never the process's shared
// one: the shared one keeps the address of its first user and ends the
// process when the bus goes away.

#include <gio/gio.h>

namespace vurn::platform {

// Whether a session bus is given ($DBUS_SESSION_BUS_ADDRESS, or the
// socket $XDG_RUNTIME_DIR/bus).
bool session_bus_present();

// A new connection to the bus at `address`, or to the system or session
// bus; null when there is none or it cannot be reached. The caller unrefs.
// No session bus is given: none is launched for the caller either.
GDBusConnection* open_bus_connection(const char* address);
GDBusConnection* open_bus_connection(GBusType type);

}  // namespace vurn::platform
