#!/usr/bin/python3
"""Whether an object of the application of PID named NAME carries STATE (an AT-SPI state name,
"selected", "focused"); exits 0 when one does.

  atspi_state.py PID NAME STATE
Walks the application's tree (GTK 4 has no Collection interface), bounded in depth and size,
each message bounded by a time-out.
"""
import sys

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402

pid, name, state = int(sys.argv[1]), sys.argv[2], sys.argv[3]
wanted = getattr(Atspi.StateType, state.upper())
Atspi.set_timeout(500, -1)
seen = [0]


def walk(node, depth=0):
    if depth > 40 or seen[0] > 5000:
        return False
    seen[0] += 1
    try:
        if name in (node.get_name() or "") and node.get_state_set().contains(wanted):
            return True
        for i in range(min(node.get_child_count(), 2000)):
            child = node.get_child_at_index(i)
            if child is not None and walk(child, depth + 1):
                return True
    except Exception:
        return False
    return False


desktop = Atspi.get_desktop(0)
for i in range(desktop.get_child_count()):
    app = desktop.get_child_at_index(i)
    try:
        if app is not None and app.get_process_id() == pid and walk(app):
            sys.exit(0)
    except Exception:
        continue
sys.exit(1)
