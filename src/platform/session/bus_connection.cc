/*
 * Opens private message-bus connections: a bus type is first resolved to an address, which the
 * address overload then connects to, blocking until done.
 */
#include "platform/session/bus_connection.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace vurn::platform {

bool session_bus_present() {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address != nullptr && *address != '\0') return true;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime == nullptr || *runtime == '\0') return false;
  std::error_code error;
  // With XDG_RUNTIME_DIR at /run/user/1000 this tests /run/user/1000/bus; passing `error` makes a
  // missing path answer false instead of throwing.
  return std::filesystem::is_socket(std::filesystem::path(runtime) / "bus", error);
}

GDBusConnection* open_bus_connection(const char* address) {
  GError* error = nullptr;
  // The message-bus flag has GIO send the Hello call, without which a bus daemon assigns no unique
  // name.
  GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
      address,
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  // The reason for a failure is dropped here; callers see only null.
  g_clear_error(&error);
  if (bus != nullptr) g_dbus_connection_set_exit_on_close(bus, FALSE);
  return bus;
}

GDBusConnection* open_bus_connection(GBusType type) {
  // Without one, GIO would "autolaunch" a bus daemon of its own, which
  // outlives this process.
  if (type == G_BUS_TYPE_SESSION && !session_bus_present()) return nullptr;
  GError* error = nullptr;
  gchar* address = g_dbus_address_get_for_bus_sync(type, nullptr, &error);
  g_clear_error(&error);
  if (address == nullptr) return nullptr;
  GDBusConnection* bus = open_bus_connection(address);
  // The string is this function's own, so it is freed whether or not the connection opened.
  g_free(address);
  return bus;
}

}  // namespace vurn::platform
