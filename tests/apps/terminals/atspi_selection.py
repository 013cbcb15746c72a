#!/usr/bin/python3
"""Waits until the application of process PID shows a terminal with selected text over AT-SPI.

  atspi_selection.py PID SECONDS
Prints "SELECTED <text>" and exits 0 once it does, exits 1 at the deadline. Walks the
application's tree (Qt has no Collection interface), skipping what is not showing.
"""
import sys
import time

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402

pid, seconds = int(sys.argv[1]), float(sys.argv[2])
Atspi.set_timeout(500, -1)


def terminals(node, depth=0):
    if depth > 40:
        return
    try:
        if node.get_role() == Atspi.Role.TERMINAL:
            yield node
        for i in range(node.get_child_count()):
            child = node.get_child_at_index(i)
            if child is not None:
                yield from terminals(child, depth + 1)
    except Exception:
        return


deadline = time.monotonic() + seconds
while time.monotonic() < deadline:
    desktop = Atspi.get_desktop(0)
    for i in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(i)
        try:
            if app is None or app.get_process_id() != pid:
                continue
        except Exception:
            continue
        for term in terminals(app):
            text = term.get_text_iface() if hasattr(term, "get_text_iface") else term
            if text is not None and text.get_n_selections() > 0:
                r = text.get_selection(0)
                if r.end_offset > r.start_offset:
                    print("SELECTED " + text.get_text(r.start_offset, r.end_offset))
                    sys.exit(0)
    time.sleep(0.05)
sys.exit(1)
