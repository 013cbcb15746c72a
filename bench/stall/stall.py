#!/usr/bin/python3
"""The stall meter: how long the program's own event loop goes without answering. Every 10 ms it
reads a property of the program's accessible root over the accessibility bus (Qt answers that on
its main thread), one read at a time, and keeps the longest time a read took to come back.
Run with Debian's /usr/bin/python3 (python3-gi), on the program's desktop; the program must be on
the accessibility bus (QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1).

  stall.py --pid PID [--seconds S] [--ready FILE]

--seconds: stop after S seconds (default: at SIGTERM or SIGINT). --ready: a file written once the
first read came back. Standard output, flushed:
  PROBING name=:1.N           the program's connection on the accessibility bus was found
  STALL max_ms=M probes=N late=K   at the end: the longest read in ms, reads made, reads over 100 ms
Exit status 0, or 1 when the program was never found on the bus.
"""

import argparse
import os
import signal
import subprocess
import sys
import time

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

ROOT = "/org/a11y/atspi/accessible/root"
PERIOD = 0.010


def bus_address():
    address = os.environ.get("AT_SPI_BUS_ADDRESS")
    if address:
        return address
    try:
        out = subprocess.run(["xprop", "-root", "AT_SPI_BUS"], capture_output=True, text=True, timeout=2).stdout
        if '"' in out:
            return out.split('"')[1]
    except (OSError, subprocess.TimeoutExpired):
        pass
    session = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    reply = session.call_sync("org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress", None,
                              GLib.VariantType("(s)"), Gio.DBusCallFlags.NONE, 2000, None)
    return reply.unpack()[0]


def find(bus, pid, deadline):
    while time.monotonic() < deadline:
        names = bus.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ListNames",
                              None, GLib.VariantType("(as)"), Gio.DBusCallFlags.NONE, 2000, None).unpack()[0]
        for name in names:
            if not name.startswith(":"):
                continue
            try:
                owner = bus.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                      "GetConnectionUnixProcessID", GLib.Variant("(s)", (name,)),
                                      GLib.VariantType("(u)"), Gio.DBusCallFlags.NONE, 2000, None).unpack()[0]
            except GLib.Error:
                continue
            if owner == pid:
                return name
        time.sleep(0.05)
    return None


def main():
    p = argparse.ArgumentParser(description="longest stall of a program's event loop")
    p.add_argument("--pid", type=int, required=True)
    p.add_argument("--seconds", type=float, default=None)
    p.add_argument("--ready", default=None)
    args = p.parse_args()

    stop = {"now": False}
    for sig in (signal.SIGTERM, signal.SIGINT):
        signal.signal(sig, lambda *_: stop.update(now=True))

    bus = Gio.DBusConnection.new_for_address_sync(
        bus_address(), Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION,
        None, None)
    name = find(bus, args.pid, time.monotonic() + 15)
    if not name:
        print("STALL not-found", flush=True)
        return 1
    print("PROBING name=%s" % name, flush=True)

    end = time.monotonic() + args.seconds if args.seconds else None
    longest, probes, late = 0.0, 0, 0
    while not stop["now"] and (end is None or time.monotonic() < end):
        started = time.monotonic()
        try:
            bus.call_sync(name, ROOT, "org.freedesktop.DBus.Properties", "Get",
                          GLib.Variant("(ss)", ("org.a11y.atspi.Accessible", "Name")), None,
                          Gio.DBusCallFlags.NONE, 5000, None)
        except GLib.Error as e:
            if "ServiceUnknown" in str(e) or "NoReply" in str(e):
                break
        took = (time.monotonic() - started) * 1000
        probes += 1
        if probes == 1 and args.ready:
            with open(args.ready, "w") as f:
                f.write("ready\n")
        longest = max(longest, took)
        late += took > 100
        time.sleep(max(0.0, PERIOD - (time.monotonic() - started)))
    print("STALL max_ms=%.0f probes=%d late=%d" % (longest, probes, late), flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
