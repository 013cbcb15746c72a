#!/usr/bin/python3
"""GTK 3 text fixture for desktop tests. Run with Debian's /usr/bin/python3 (python3-gi).

The window holds, top to bottom: an entry, an editable text view, a read-only text view and a
password entry. One of them gets the focus and the text/selection given on the command line.

Command line (stable; other test suites rely on it):
  --focus entry|textview|readonly|password   widget that gets the focus (default entry)
  --text T          text of the focused widget (default "hello world")
  --select all|none|S:E   selection in the focused widget, character offsets, E exclusive
                          (default all)
  --font-size PT    font size in points of every text widget (default: the theme's)
  --no-primary      do not own the PRIMARY selection. Text views never take it; an entry takes
                    it on each selection change and is made to give it up at once, which GTK
                    answers by clearing the entry's selection: where a selection must stay
                    without PRIMARY, focus a text view
  --class NAME      WM_CLASS class (and name, lower-cased) of the window (default Textfixture)
  --title T         window title (default "Text fixture")
  --wrap            text views wrap their lines at word boundaries

Standard output, one line each, flushed:
  SELRECT x y w h   the selection's box (or the cursor's when nothing is selected) in root
                    window device pixels, y down; printed just before READY
  READY pid=N       once the window is mapped, active, focused and its selection set
  TEXT <json>       each time the focused widget's text changes, as a JSON string
Exits with status 0 on SIGTERM or SIGINT.
"""

import argparse
import json
import os
import signal
import sys
import warnings

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("Gdk", "3.0")
from gi.repository import Gdk, GLib, Gtk, Pango  # noqa: E402


def parse_args():
    p = argparse.ArgumentParser(description="GTK 3 text fixture")
    p.add_argument("--focus", choices=["entry", "textview", "readonly", "password"], default="entry")
    p.add_argument("--text", default="hello world")
    p.add_argument("--select", default="all")
    p.add_argument("--font-size", type=float, default=None)
    p.add_argument("--no-primary", action="store_true")
    p.add_argument("--class", dest="wm_class", default="Textfixture")
    p.add_argument("--title", default="Text fixture")
    p.add_argument("--wrap", action="store_true")
    return p.parse_args()


def say(line):
    sys.stdout.write(line + "\n")
    sys.stdout.flush()


class Fixture:
    def __init__(self, args):
        self.args = args
        self.ready = False
        n = len(args.text)
        if args.select == "all":
            self.bounds = (0, n)
        elif args.select == "none":
            self.bounds = None
        else:
            s, e = args.select.split(":")
            self.bounds = (max(0, min(int(s), n)), max(0, min(int(e), n)))

        if args.font_size:
            css = Gtk.CssProvider()
            css.load_from_data(("entry, textview, textview text { font-size: %gpt; }" % args.font_size).encode())
            Gtk.StyleContext.add_provider_for_screen(Gdk.Screen.get_default(), css,
                                                     Gtk.STYLE_PROVIDER_PRIORITY_APPLICATION)

        self.win = Gtk.Window(title=args.title)
        with warnings.catch_warnings():
            warnings.simplefilter("ignore", DeprecationWarning)
            self.win.set_wmclass(args.wm_class.lower(), args.wm_class)
        self.win.set_default_size(480, 360)
        self.win.connect("destroy", lambda *_: Gtk.main_quit())
        box = Gtk.Box(orientation=Gtk.Orientation.VERTICAL, spacing=8)
        box.set_border_width(12)
        self.win.add(box)

        self.entry = Gtk.Entry()
        self.textview = Gtk.TextView()
        self.textview.set_size_request(-1, 90)
        self.readonly = Gtk.TextView()
        self.readonly.set_editable(False)
        self.readonly.set_size_request(-1, 90)
        self.password = Gtk.Entry()
        self.password.set_visibility(False)
        for w in (self.entry, self.textview, self.readonly, self.password):
            box.pack_start(w, False, False, 0)
        if args.wrap:
            for tv in (self.textview, self.readonly):
                tv.set_wrap_mode(Gtk.WrapMode.WORD)

        self.widget = {"entry": self.entry, "textview": self.textview,
                       "readonly": self.readonly, "password": self.password}[args.focus]
        self.is_entry = isinstance(self.widget, Gtk.Entry)
        if self.is_entry:
            self.widget.set_text(args.text)
        else:
            self.widget.get_buffer().set_text(args.text)
        self.win.connect("notify::is-active", self.check_ready)
        self.win.show_all()
        self.win.present()
        GLib.timeout_add(50, self.nudge)

    def nudge(self):
        # Some window managers ignore the first activation request of a new window.
        if self.ready:
            return False
        if not self.win.is_active():
            self.win.present_with_time(Gtk.get_current_event_time() or Gdk.CURRENT_TIME)
        self.check_ready()
        return True

    def check_ready(self, *_):
        if self.ready or not self.win.is_active() or not self.win.get_mapped():
            return
        self.ready = True
        self.widget.grab_focus()
        GLib.idle_add(self.select)

    def select(self):
        if self.args.no_primary:
            # Text views add PRIMARY to their buffer when realized.
            for tv in (self.textview, self.readonly):
                tv.get_buffer().remove_selection_clipboard(tv.get_clipboard(Gdk.SELECTION_PRIMARY))
        if self.is_entry:
            if self.bounds:
                self.widget.select_region(*self.bounds)
            else:
                self.widget.set_position(-1)
                self.widget.select_region(-1, -1)
        else:
            buf = self.widget.get_buffer()
            if self.bounds:
                buf.select_range(buf.get_iter_at_offset(self.bounds[1]), buf.get_iter_at_offset(self.bounds[0]))
            else:
                buf.place_cursor(buf.get_end_iter())
        if self.args.no_primary and self.is_entry:
            # GtkEntry claims PRIMARY on each selection change; give it back at once.
            self.widget.connect("notify::selection-bound", lambda *_: GLib.idle_add(self.drop_primary))
            self.widget.connect("notify::cursor-position", lambda *_: GLib.idle_add(self.drop_primary))
            self.drop_primary()
        if self.is_entry:
            self.widget.connect("changed", lambda e: say("TEXT " + json.dumps(e.get_text())))
        else:
            buf = self.widget.get_buffer()
            buf.connect("changed", lambda b: say("TEXT " + json.dumps(
                b.get_text(b.get_start_iter(), b.get_end_iter(), True))))
        GLib.idle_add(self.announce)
        return False

    def drop_primary(self):
        primary = Gtk.Clipboard.get(Gdk.SELECTION_PRIMARY)
        if primary.get_owner() is not None:
            primary.clear()
        return False

    def selection_rect(self):
        w = self.widget
        if self.is_entry and not w.get_visibility():
            return None
        top = w.get_toplevel()
        _, ox, oy = top.get_window().get_origin()

        def to_root(x, y):
            tx, ty = w.translate_coordinates(top, int(x), int(y))
            return ox + tx, oy + ty

        if self.is_entry:
            layout = w.get_layout()
            lx, ly = w.get_layout_offsets()
            text = w.get_text()
            s, e = self.bounds or (len(text), len(text))
            a = layout.index_to_pos(w.text_index_to_layout_index(len(text[:s].encode())))
            b = layout.index_to_pos(w.text_index_to_layout_index(len(text[:e].encode())))
            x0 = min(a.x, b.x) / Pango.SCALE + lx
            x1 = max(a.x, b.x) / Pango.SCALE + lx
            y0 = a.y / Pango.SCALE + ly
            h = max(a.height, b.height) / Pango.SCALE
            rx, ry = to_root(x0, y0)
            return (rx, ry, x1 - x0, h)
        buf = w.get_buffer()
        s, e = self.bounds or (buf.get_char_count(), buf.get_char_count())
        ra = w.get_iter_location(buf.get_iter_at_offset(s))
        rb = w.get_iter_location(buf.get_iter_at_offset(e))
        ax, ay = w.buffer_to_window_coords(Gtk.TextWindowType.WIDGET, ra.x, ra.y)
        bx, by = w.buffer_to_window_coords(Gtk.TextWindowType.WIDGET, rb.x, rb.y)
        x0, x1 = min(ax, bx), max(ax, bx)
        y0, y1 = min(ay, by), max(ay + ra.height, by + rb.height)
        rx, ry = to_root(x0, y0)
        return (rx, ry, x1 - x0, y1 - y0)

    def announce(self):
        r = self.selection_rect()
        if r:
            say("SELRECT %d %d %d %d" % tuple(round(v) for v in r))
        say("READY pid=%d" % os.getpid())
        return False


def main():
    args = parse_args()
    Gtk.init(sys.argv[:1])
    Fixture(args)
    for sig in (signal.SIGTERM, signal.SIGINT):
        GLib.unix_signal_add(GLib.PRIORITY_HIGH, sig, lambda *_: (Gtk.main_quit(), False)[1])
    Gtk.main()
    return 0


if __name__ == "__main__":
    sys.exit(main())
