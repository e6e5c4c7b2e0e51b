#include "platform/session/bus_connection.h"

namespace vurn::platform {

GDBusConnection* open_bus_connection(const char* address) {
  GError* error = nullptr;
  GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
      address,
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  g_clear_error(&error);
  if (bus != nullptr) g_dbus_connection_set_exit_on_close(bus, FALSE);
  return bus;
}

GDBusConnection* open_bus_connection(GBusType type) {
  GError* error = nullptr;
  gchar* address = g_dbus_address_get_for_bus_sync(type, nullptr, &error);
  g_clear_error(&error);
  if (address == nullptr) return nullptr;
  GDBusConnection* bus = open_bus_connection(address);
  g_free(address);
  return bus;
}

}  // namespace vurn::platform
