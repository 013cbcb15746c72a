#!/usr/bin/python3
# A GTK 3 window with an entry. Prints "READY pid=N" once shown, then a line "focus in" or
# "focus out" at every change of the window's keyboard focus.
import os
import sys

import gi

gi.require_version("Gtk", "3.0")
from gi.repository import GLib  # noqa: E402

# Before GTK starts: it takes the WM_CLASS class from this name.
GLib.set_prgname("quillbay-fixture")
from gi.repository import Gtk  # noqa: E402
window = Gtk.Window(title="quillbay fixture")
entry = Gtk.Entry()
entry.set_text("Hello world")
window.add(entry)
window.set_default_size(300, 60)


def say(text):
    print(text, flush=True)


window.connect("focus-in-event", lambda *_: say("focus in") or False)
window.connect("focus-out-event", lambda *_: say("focus out") or False)
window.connect("map-event", lambda *_: say("READY pid=%d" % os.getpid()) or False)
window.connect("destroy", Gtk.main_quit)
GLib.io_add_watch(sys.stdin, GLib.IO_HUP | GLib.IO_IN, lambda *_: Gtk.main_quit())
window.show_all()
Gtk.main()
