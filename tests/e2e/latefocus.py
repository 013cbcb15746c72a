#!/usr/bin/python3
"""The text fixture of tests/support/gtk, taking its keyboard focus back late, as a busy
application does: once it is ready, each focus-in reaches GTK only DELAY ms after the X server
sent it, so that for that long after a grab of the keyboard ends the window has no focused object.

  latefocus.py FIXTURE DELAY_MS [the fixture's options]
"""

import importlib.util
import sys

path, delay = sys.argv[1], int(sys.argv[2])
sys.argv = [path] + sys.argv[3:]
found = importlib.util.spec_from_file_location("textfixture", path)
fixture = importlib.util.module_from_spec(found)
found.loader.exec_module(fixture)
GLib, Gtk = fixture.GLib, fixture.Gtk

announce = fixture.Fixture.announce


def announce_then_hold_focus_ins(self):
    passing = []

    def hold(win, event):
        if passing:
            return False  # the held event, on its way to GTK now
        held = event.copy()

        def deliver():
            passing.append(True)
            win.event(held)
            passing.clear()
            return False

        GLib.timeout_add(delay, deliver)
        return True  # GTK does not see it yet

    self.win.connect("focus-in-event", hold)
    return announce(self)


fixture.Fixture.announce = announce_then_hold_focus_ins

if __name__ == "__main__":
    sys.exit(fixture.main())
