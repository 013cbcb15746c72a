#!/usr/bin/python3
"""An application for the Workspace contract: one process, a name of its own, N GTK windows.

Command line:
  --class NAME    WM_CLASS class of every window (its name part lower-cased)
  --name NAME     the process's name in /proc/PID/comm (at most 15 bytes)
  --windows N     how many windows (default 1); 0: a process without any

Standard output, one line, flushed, once every window is mapped:
  READY pid=P windows=ID,ID,...   the X window ids in the order the windows were made
Exits when its standard input closes.
"""

import argparse
import ctypes
import os
import sys
import warnings

PR_SET_NAME = 15

# Before GTK starts: it would take --class and --name as its own options.
args = argparse.ArgumentParser()
args.add_argument("--class", dest="wm_class", required=True)
args.add_argument("--name", required=True)
args.add_argument("--windows", type=int, default=1)
opts = args.parse_args()

import gi  # noqa: E402

gi.require_version("Gtk", "3.0")
gi.require_version("GdkX11", "3.0")
from gi.repository import GdkX11, GLib, Gtk  # noqa: E402,F401  GdkX11 gives get_xid()

ctypes.CDLL(None, use_errno=True).prctl(PR_SET_NAME, opts.name.encode()[:15], 0, 0, 0)


def say(line):
    sys.stdout.write(line + "\n")
    sys.stdout.flush()


windows = []
mapped = set()


def on_map(window, *_):
    mapped.add(window)
    if len(mapped) == len(windows):
        ids = ",".join(str(w.get_window().get_xid()) for w in windows)
        say("READY pid=%d windows=%s" % (os.getpid(), ids))
    return False


for i in range(opts.windows):
    w = Gtk.Window(title="%s %d" % (opts.wm_class, i))
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", DeprecationWarning)
        w.set_wmclass(opts.wm_class.lower(), opts.wm_class)
    w.set_default_size(240, 80)
    w.move(40 + 60 * i, 40 + 60 * i)
    w.connect("map-event", on_map)
    windows.append(w)
    w.show_all()

if not windows:
    say("READY pid=%d windows=" % os.getpid())

GLib.io_add_watch(sys.stdin, GLib.IO_HUP | GLib.IO_IN, lambda *_: Gtk.main_quit())
Gtk.main()
