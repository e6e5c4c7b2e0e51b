#!/usr/bin/python3
"""A stand-in for GNOME's idle monitor on the session bus, for the failures a
real compositor cannot be made to show: it owns org.gnome.Mutter.IdleMonitor
and answers every call DELAY seconds late (each call on a thread of its own,
so that calls overlap as they would on a stalled compositor). Each call is
appended to CALLS as one line, its method name, when it arrives; the idle
time it gives is the seconds since it started.

  idle_monitor_stand_in.py CALLS DELAY
"""
import sys
import threading
import time

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

NAME = "org.gnome.Mutter.IdleMonitor"
PATH = "/org/gnome/Mutter/IdleMonitor/Core"

calls_file, delay = sys.argv[1], float(sys.argv[2])
started = time.monotonic()
lock = threading.Lock()
next_watch = [0]


def record(method):
    with lock, open(calls_file, "a") as out:
        out.write(method + "\n")


def later(reply, value):
    def answer():
        time.sleep(delay)
        GLib.idle_add(lambda: (reply(value) if value is not None else reply(), False)[1])

    threading.Thread(target=answer, daemon=True).start()


class Monitor(dbus.service.Object):
    @dbus.service.method(NAME, out_signature="t", async_callbacks=("reply", "error"))
    def GetIdletime(self, reply, error):
        record("GetIdletime")
        later(reply, dbus.UInt64(int((time.monotonic() - started) * 1000)))

    @dbus.service.method(NAME, in_signature="t", out_signature="u", async_callbacks=("reply", "error"))
    def AddIdleWatch(self, interval, reply, error):
        record("AddIdleWatch")
        with lock:
            next_watch[0] += 1
            watch = next_watch[0]
        later(reply, dbus.UInt32(watch))

    @dbus.service.method(NAME, out_signature="u", async_callbacks=("reply", "error"))
    def AddUserActiveWatch(self, reply, error):
        record("AddUserActiveWatch")
        with lock:
            next_watch[0] += 1
            watch = next_watch[0]
        later(reply, dbus.UInt32(watch))

    @dbus.service.method(NAME, in_signature="u", async_callbacks=("reply", "error"))
    def RemoveWatch(self, watch, reply, error):
        record("RemoveWatch")
        later(reply, None)


DBusGMainLoop(set_as_default=True)
bus = dbus.SessionBus()
monitor = Monitor(bus, PATH)
held = dbus.service.BusName(NAME, bus, do_not_queue=True)
open(calls_file, "a").close()
record("ready")
GLib.MainLoop().run()
