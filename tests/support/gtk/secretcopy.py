#!/usr/bin/python3
"""A GTK 3 window whose copy is a password manager's: Control+C in its text view puts the selected
text on CLIPBOARD beside the marks it is given, as KeePassXC does. Run with Debian's
/usr/bin/python3 (python3-gi).

Command line:
  --text T              the text view's text, all of it selected
  --mark NAME VALUE     a target offered with the copied text (x-kde-passwordManagerHint secret); repeatable

Standard output, one line each, flushed:
  READY pid=N           once the window is active and its text view focused
  COPIED                each time Control+C took CLIPBOARD
  SERVED NAME           each time a reader fetched NAME
Exits with status 0 on SIGTERM or SIGINT.
"""

import argparse
import os
import signal
import sys

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("Gdk", "3.0")
from gi.repository import Gdk, GLib, Gtk  # noqa: E402

from gtkclipboard import ClearFunc, GetFunc, TargetEntry, gdk, gtk, say  # noqa: E402


def main():
    p = argparse.ArgumentParser(description="a password manager's copy")
    p.add_argument("--text", default="hunter2")
    p.add_argument("--mark", nargs=2, action="append", default=[], metavar=("NAME", "VALUE"))
    args = p.parse_args()
    Gtk.init(sys.argv[:1])

    offered = [(b"UTF8_STRING", args.text.encode()), (b"text/plain", args.text.encode())]
    offered += [(n.encode(), v.encode()) for n, v in args.mark]
    entries = (TargetEntry * len(offered))(*[TargetEntry(n, 0, i) for i, (n, _) in enumerate(offered)])
    atoms = [gdk.gdk_atom_intern(n, 0) for n, _ in offered]

    def get(_clipboard, selection_data, info, _data):
        gtk.gtk_selection_data_set(selection_data, atoms[info], 8, offered[info][1], len(offered[info][1]))
        say("SERVED " + offered[info][0].decode())

    callbacks = (GetFunc(get), ClearFunc(lambda *_: None), entries)
    clipboard = gtk.gtk_clipboard_get(gdk.gdk_atom_intern(b"CLIPBOARD", 0))

    win = Gtk.Window(title="Secret copy")
    win.set_default_size(360, 120)
    view = Gtk.TextView()
    view.get_buffer().set_text(args.text)
    win.add(view)

    def copy(widget):
        widget.stop_emission_by_name("copy-clipboard")
        if gtk.gtk_clipboard_set_with_data(clipboard, entries, len(offered), callbacks[0], callbacks[1], None):
            say("COPIED")

    view.connect("copy-clipboard", copy)
    state = {"ready": False}

    def check(*_):
        if state["ready"] or not win.is_active():
            return True
        view.grab_focus()
        buf = view.get_buffer()
        # A selection held in PRIMARY would be read without any chord (a text view adds it when realized).
        buf.remove_selection_clipboard(view.get_clipboard(Gdk.SELECTION_PRIMARY))
        buf.select_range(buf.get_start_iter(), buf.get_end_iter())
        state["ready"] = True
        say("READY pid=%d" % os.getpid())
        return False

    def nudge():
        if state["ready"]:
            return False
        if not win.is_active():
            win.present_with_time(Gdk.CURRENT_TIME)
        check()
        return True

    win.connect("notify::is-active", check)
    win.connect("destroy", lambda *_: Gtk.main_quit())
    win.show_all()
    win.present()
    GLib.timeout_add(50, nudge)
    for sig in (signal.SIGTERM, signal.SIGINT):
        GLib.unix_signal_add(GLib.PRIORITY_HIGH, sig, lambda *_: (Gtk.main_quit(), False)[1])
    Gtk.main()
    return 0


if __name__ == "__main__":
    sys.exit(main())
