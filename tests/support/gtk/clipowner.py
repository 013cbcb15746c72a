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
import os
import signal
import sys

import gi

gi.require_version("Gtk", "3.0")
from gi.repository import GLib, Gtk  # noqa: E402

from gtkclipboard import ClearFunc, GetFunc, TargetEntry, gdk, gtk, say  # noqa: E402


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
