#!/usr/bin/python3
"""Prints, as one JSON list, the text of every editable text object of the application of PID.

  doctext.py PID [--selections]
With --selections, the selected text of each of them instead (those with a selection only).
Walks the application's tree over AT-SPI (GTK 4 has no Collection interface); bounded in depth
and size, each message bounded by a time-out.
"""
import json
import sys

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402

pid = int(sys.argv[1])
selections = "--selections" in sys.argv[2:]
Atspi.set_timeout(500, -1)
found, seen = [], [0]


def walk(node, depth=0):
    if depth > 40 or seen[0] > 5000:
        return
    seen[0] += 1
    try:
        if node.get_state_set().contains(Atspi.StateType.EDITABLE):
            text = node.get_text_iface()
            if text is not None and not selections:
                found.append(text.get_text(0, text.get_character_count()))
            elif text is not None and text.get_n_selections() > 0:
                r = text.get_selection(0)
                if r.start_offset != r.end_offset:
                    found.append(text.get_text(r.start_offset, r.end_offset))
        for i in range(min(node.get_child_count(), 2000)):
            child = node.get_child_at_index(i)
            if child is not None:
                walk(child, depth + 1)
    except Exception:
        return


desktop = Atspi.get_desktop(0)
for i in range(desktop.get_child_count()):
    app = desktop.get_child_at_index(i)
    try:
        if app is not None and app.get_process_id() == pid:
            walk(app)
    except Exception:
        continue
print(json.dumps(found, ensure_ascii=False))
