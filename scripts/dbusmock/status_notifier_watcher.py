"""A status notifier watcher: the side of a desktop panel that status icons
register with. Items are listed in RegisteredStatusNotifierItems."""

import dbus

BUS_NAME = "org.kde.StatusNotifierWatcher"
MAIN_OBJ = "/StatusNotifierWatcher"
MAIN_IFACE = "org.kde.StatusNotifierWatcher"
SYSTEM_BUS = False


def load(mock, parameters):
    mock.AddProperties(
        MAIN_IFACE,
        dbus.Dictionary(
            {
                "RegisteredStatusNotifierItems": dbus.Array([], signature="s"),
                "IsStatusNotifierHostRegistered": dbus.Boolean(True),
                "ProtocolVersion": dbus.Int32(0),
            },
            signature="sv",
        ),
    )
    mock.AddMethods(
        MAIN_IFACE,
        [
            (
                "RegisterStatusNotifierItem",
                "s",
                "",
                "items = list(self.Get('%s', 'RegisteredStatusNotifierItems'))\n"
                "if args[0] not in items:\n"
                "    items.append(args[0])\n"
                "self.Set('%s', 'RegisteredStatusNotifierItems', dbus.Array(items, signature='s'))\n"
                "self.EmitSignal('%s', 'StatusNotifierItemRegistered', 's', [args[0]])\n"
                % (MAIN_IFACE, MAIN_IFACE, MAIN_IFACE),
            ),
            ("RegisterStatusNotifierHost", "s", "", ""),
        ],
    )
