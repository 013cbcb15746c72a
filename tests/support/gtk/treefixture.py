#!/usr/bin/python3
"""GTK 3 application built from a tree description (tests/contracts/accessibility/tree.json).
Run with Debian's /usr/bin/python3 (python3-gi).

  treefixture.py TREE.json

Each window of the description becomes a top-level window, shown in order; the one marked
"active" is presented last and must become the active window. Kinds: box (vertical), entry,
password, textview, readonly (a text view that cannot be typed into), label, button. A text
view's children are anchored at the end of its text. "select": [start, end] selects characters
(end exclusive), "caret": N places the cursor, "fontSize" sets the font in points, "focused"
gives the widget the keyboard focus. Text views never own PRIMARY here, so that the one entry
with a selection keeps it (an entry that loses PRIMARY drops its selection).

Standard input, one command a line:
  focus ID          gives the widget the keyboard focus; answered by FOCUSED ID once it has it

Standard output, one line each, flushed:
  RECT id x y w h   each selection's box in root window device pixels, y down
  FONT id px        the font size of each widget given one, in device pixels as GTK draws it
  READY pid=N       once the active window is mapped, active, focused and every selection set
Exits with status 0 on SIGTERM or SIGINT.
"""

import json
import os
import signal
import sys

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("Gdk", "3.0")
from gi.repository import Gdk, GLib, Gtk, Pango  # noqa: E402


def say(line):
    sys.stdout.write(line + "\n")
    sys.stdout.flush()


class Fixture:
    def __init__(self, tree):
        self.ready = False
        self.widgets = []  # (description, widget)
        css = []
        self.windows = []
        self.active = None
        for desc in tree["windows"]:
            win = Gtk.Window(title=desc.get("title", desc["id"]))
            win.set_default_size(480, 200)
            win.connect("destroy", lambda *_: Gtk.main_quit())
            for child in desc.get("children", []):
                win.add(self.build(child, css))
            self.windows.append(win)
            if desc.get("active"):
                self.active = win
        if css:
            provider = Gtk.CssProvider()
            provider.load_from_data("\n".join(css).encode())
            Gtk.StyleContext.add_provider_for_screen(Gdk.Screen.get_default(), provider,
                                                     Gtk.STYLE_PROVIDER_PRIORITY_APPLICATION)
        self.active = self.active or self.windows[-1]
        for win in self.windows:
            if win is not self.active:
                win.show_all()
        self.active.connect("notify::is-active", self.check_ready)
        self.active.show_all()
        self.active.present()
        GLib.timeout_add(50, self.nudge)

    def build(self, desc, css):
        kind = desc["kind"]
        if kind == "box":
            w = Gtk.Box(orientation=Gtk.Orientation.VERTICAL, spacing=6)
            w.set_border_width(8)
            for child in desc.get("children", []):
                w.pack_start(self.build(child, css), False, False, 0)
        elif kind in ("entry", "password"):
            w = Gtk.Entry()
            w.set_text(desc.get("text", ""))
            w.set_visibility(kind == "entry")
        elif kind in ("textview", "readonly"):
            w = Gtk.TextView()
            w.set_editable(kind == "textview")
            w.set_size_request(-1, 60)
            buf = w.get_buffer()
            buf.set_text(desc.get("text", ""))
            for child in desc.get("children", []):
                anchor = buf.create_child_anchor(buf.get_end_iter())
                w.add_child_at_anchor(self.build(child, css), anchor)
        elif kind == "label":
            w = Gtk.Label(label=desc.get("text", ""))
        elif kind == "button":
            w = Gtk.Button(label=desc.get("text", ""))
        else:
            raise SystemExit("unknown kind " + kind)
        w.set_name(desc["id"])
        if "fontSize" in desc:
            css.append("#%s, #%s text { font-size: %gpt; }" % (desc["id"], desc["id"], desc["fontSize"]))
        self.widgets.append((desc, w))
        return w

    def nudge(self):
        # Some window managers ignore the first activation request of a new window.
        if self.ready:
            return False
        if not self.active.is_active():
            self.active.present_with_time(Gtk.get_current_event_time() or Gdk.CURRENT_TIME)
        self.check_ready()
        return True

    def check_ready(self, *_):
        if self.ready or not self.active.is_active() or not self.active.get_mapped():
            return
        self.ready = True
        for desc, w in self.widgets:
            if desc.get("focused"):
                w.grab_focus()
        GLib.idle_add(self.select)

    def select(self):
        entries = []
        for desc, w in self.widgets:
            if isinstance(w, Gtk.TextView):
                buf = w.get_buffer()
                buf.remove_selection_clipboard(w.get_clipboard(Gdk.SELECTION_PRIMARY))
                if "select" in desc:
                    s, e = desc["select"]
                    buf.select_range(buf.get_iter_at_offset(e), buf.get_iter_at_offset(s))
                else:
                    buf.place_cursor(buf.get_iter_at_offset(desc.get("caret", 0)))
            elif isinstance(w, Gtk.Entry):
                entries.append((desc, w))
        for desc, w in entries:
            if "select" in desc:
                w.select_region(*desc["select"])
            else:
                w.set_position(desc.get("caret", 0))
        GLib.idle_add(self.announce)
        return False

    def box(self, desc, w):
        s, e = desc["select"]
        top = w.get_toplevel()
        _, ox, oy = top.get_window().get_origin()

        def to_root(x, y):
            tx, ty = w.translate_coordinates(top, int(x), int(y))
            return ox + tx, oy + ty

        if isinstance(w, Gtk.Entry):
            layout = w.get_layout()
            lx, ly = w.get_layout_offsets()
            text = w.get_text()
            a = layout.index_to_pos(w.text_index_to_layout_index(len(text[:s].encode())))
            b = layout.index_to_pos(w.text_index_to_layout_index(len(text[:e].encode())))
            x0, x1 = min(a.x, b.x) / Pango.SCALE + lx, max(a.x, b.x) / Pango.SCALE + lx
            y0, h = a.y / Pango.SCALE + ly, max(a.height, b.height) / Pango.SCALE
            rx, ry = to_root(x0, y0)
            return rx, ry, x1 - x0, h
        # A text view: the union of the boxes of every character of the range.
        buf = w.get_buffer()
        x0 = y0 = x1 = y1 = None
        for i in range(s, e):
            r = w.get_iter_location(buf.get_iter_at_offset(i))
            ax, ay = w.buffer_to_window_coords(Gtk.TextWindowType.WIDGET, r.x, r.y)
            x0 = ax if x0 is None else min(x0, ax)
            y0 = ay if y0 is None else min(y0, ay)
            x1 = ax + r.width if x1 is None else max(x1, ax + r.width)
            y1 = ay + r.height if y1 is None else max(y1, ay + r.height)
        rx, ry = to_root(x0, y0)
        return rx, ry, x1 - x0, y1 - y0

    def announce(self):
        for desc, w in self.widgets:
            if "select" in desc:
                # GTK's coordinates are in its own units: GDK_SCALE device pixels each.
                scale = w.get_scale_factor()
                say("RECT %s %d %d %d %d" % ((desc["id"],) + tuple(round(v * scale) for v in self.box(desc, w))))
        resolution = Gdk.Screen.get_default().get_resolution()
        for desc, w in self.widgets:
            if "fontSize" in desc:
                font = w.get_style_context().get_property("font", Gtk.StateFlags.NORMAL)
                size = font.get_size() / Pango.SCALE
                points = size * 72 / resolution if font.get_size_is_absolute() else size
                say("FONT %s %.4f" % (desc["id"], points * resolution / 72 * w.get_scale_factor()))
        say("READY pid=%d" % os.getpid())
        GLib.io_add_watch(sys.stdin, GLib.PRIORITY_DEFAULT, GLib.IO_IN | GLib.IO_HUP, self.command)
        return False

    def command(self, source, condition):
        line = source.readline()
        if not line:
            return False
        words = line.split()
        if len(words) == 2 and words[0] == "focus":
            widget = dict((d["id"], w) for d, w in self.widgets)[words[1]]
            widget.grab_focus()
            GLib.idle_add(lambda: (say("FOCUSED " + words[1]) if widget.has_focus() else None, False)[1])
        return True


def main():
    with open(sys.argv[1], encoding="utf-8") as f:
        tree = json.load(f)
    Gtk.init(sys.argv[:1])
    Fixture(tree)
    for sig in (signal.SIGTERM, signal.SIGINT):
        GLib.unix_signal_add(GLib.PRIORITY_HIGH, sig, lambda *_: (Gtk.main_quit(), False)[1])
    Gtk.main()
    return 0


if __name__ == "__main__":
    sys.exit(main())
