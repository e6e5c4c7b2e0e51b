#!/usr/bin/python3
# Input inside the headless GNOME compositor of the test environment, made
# through its remote-desktop interface on one held session-bus connection
# (a remote-desktop session ends with the connection that created it).
#
#   wayland-input.py SOCKET
#
# Serves SOCKET (a Unix stream socket): each line "key" (a Shift press and
# release) or "move" (the pointer moved by one pixel) is made as input and
# answered "ok" once the compositor took it, or "error: TEXT".
import os
import socket
import sys

import dbus

NAME = "org.gnome.Mutter.RemoteDesktop"


def main():
    path = sys.argv[1]
    bus = dbus.SessionBus()
    desktop = dbus.Interface(bus.get_object(NAME, "/org/gnome/Mutter/RemoteDesktop"), NAME)
    session = dbus.Interface(bus.get_object(NAME, desktop.CreateSession()), NAME + ".Session")
    session.Start()
    actions = {
        "key": lambda: (session.NotifyKeyboardKeycode(dbus.UInt32(42), True),
                        session.NotifyKeyboardKeycode(dbus.UInt32(42), False)),
        "move": lambda: session.NotifyPointerMotionRelative(dbus.Double(1.0), dbus.Double(0.0)),
    }
    server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    server.bind(path + ".new")
    os.rename(path + ".new", path)
    server.listen(8)
    while True:
        connection, _ = server.accept()
        with connection, connection.makefile("rw") as stream:
            for line in stream:
                action = actions.get(line.strip())
                try:
                    if action is None:
                        raise ValueError("unknown input: " + line.strip())
                    action()
                    stream.write("ok\n")
                except Exception as error:  # the answer carries it
                    stream.write("error: %s\n" % error)
                stream.flush()


if __name__ == "__main__":
    main()
