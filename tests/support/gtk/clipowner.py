#!/usr/bin/python3
"""A GTK 3 program that owns a selection with several targets at once, as a real application's
copy does (xclip offers one target only). Run with Debian's /usr/bin/python3 (python3-gi).

Command line (stable; tests rely on it):
  --selection NAME      CLIPBOARD (default) or PRIMARY
  --target NAME FILE    offer target NAME with the bytes of FILE; repeatable

Standard output, one line each, flushed:
  READY pid=N           once the selection is owned
  SERVED NAME           each time a reader fetched NAME
  LOST                  when another client took the selection (the program keeps running)
Exits with status 0 on SIGTERM or SIGINT.
"""

import argparse
import ctypes
import os
import signal
import sys

import gi

gi.require_version("Gtk", "3.0")
from gi.repository import GLib, Gtk  # noqa: E402

# gtk_clipboard_set_with_data is not introspectable: call it through ctypes on the same library.
gtk = ctypes.CDLL("libgtk-3.so.0")
gdk = ctypes.CDLL("libgdk-3.so.0")


class TargetEntry(ctypes.Structure):
    _fields_ = [("target", ctypes.c_char_p), ("flags", ctypes.c_uint), ("info", ctypes.c_uint)]


GetFunc = ctypes.CFUNCTYPE(None, ctypes.c_void_p, ctypes.c_void_p, ctypes.c_uint, ctypes.c_void_p)
ClearFunc = ctypes.CFUNCTYPE(None, ctypes.c_void_p, ctypes.c_void_p)

gdk.gdk_atom_intern.restype = ctypes.c_void_p
gdk.gdk_atom_intern.argtypes = [ctypes.c_char_p, ctypes.c_int]
gtk.gtk_clipboard_get.restype = ctypes.c_void_p
gtk.gtk_clipboard_get.argtypes = [ctypes.c_void_p]
gtk.gtk_clipboard_set_with_data.restype = ctypes.c_int
gtk.gtk_clipboard_set_with_data.argtypes = [ctypes.c_void_p, ctypes.POINTER(TargetEntry), ctypes.c_uint,
                                            GetFunc, ClearFunc, ctypes.c_void_p]
gtk.gtk_selection_data_set.restype = None
gtk.gtk_selection_data_set.argtypes = [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_int, ctypes.c_char_p, ctypes.c_int]


def say(line):
    sys.stdout.write(line + "\n")
    sys.stdout.flush()


def main():
    p = argparse.ArgumentParser(description="multi-target selection owner")
    p.add_argument("--selection", default="CLIPBOARD")
    p.add_argument("--target", nargs=2, action="append", default=[], metavar=("NAME", "FILE"))
    args = p.parse_args()
    Gtk.init(sys.argv[:1])

    names, blobs = [], []
    for name, path in args.target:
        with open(path, "rb") as f:
            blobs.append(f.read())
        names.append(name.encode())
    entries = (TargetEntry * len(names))(*[TargetEntry(n, 0, i) for i, n in enumerate(names)])
    atoms = [gdk.gdk_atom_intern(n, 0) for n in names]

    def get(_clipboard, selection_data, info, _data):
        gtk.gtk_selection_data_set(selection_data, atoms[info], 8, blobs[info], len(blobs[info]))
        say("SERVED " + names[info].decode())

    def clear(_clipboard, _data):
        say("LOST")

    # Kept alive for as long as GTK may call them.
    main.callbacks = (GetFunc(get), ClearFunc(clear), entries)
    clipboard = gtk.gtk_clipboard_get(gdk.gdk_atom_intern(args.selection.encode(), 0))
    if not gtk.gtk_clipboard_set_with_data(clipboard, entries, len(names), main.callbacks[0], main.callbacks[1], None):
        say("FAILED")
        return 1
    say("READY pid=%d" % os.getpid())
    for sig in (signal.SIGTERM, signal.SIGINT):
        GLib.unix_signal_add(GLib.PRIORITY_HIGH, sig, lambda *_: (Gtk.main_quit(), False)[1])
    Gtk.main()
    return 0


if __name__ == "__main__":
    sys.exit(main())
