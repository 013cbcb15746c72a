#!/bin/bash
# scale-row.sh ROW PROGRAM: sets up one scale of the desktop inside a headless session, then runs
# PROGRAM. Rows: 1x, xft144, xft192, qt2, qtscreen2, two-screens (left 1x, right 2x), gdk2 (GTK
# and Qt both at 2x); qt-1x, qt-xft144, qt-qt2 read from a Qt window.
set -eu
row=$1; shift
# qt-ROW: the same set-up, read from a Qt window instead of a GTK one.
case "$row" in
  qt-*) export QUILLBAY_TEST_FIXTURE=qt QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 ;;
esac
case "${row#qt-}" in
  1x) ;;
  xft144) echo "Xft.dpi: 144" | xrdb -merge ;;
  xft192) echo "Xft.dpi: 192" | xrdb -merge ;;
  qt2) export QT_SCALE_FACTOR=2 ;;
  qtscreen2) export QT_SCREEN_SCALE_FACTORS=2 ;;
  gdk2) export GDK_SCALE=2 QT_SCALE_FACTOR=2 ;;
  two-screens)
    # Two monitors on the one X screen, as RandR reports a dual-head desktop.
    xrandr --setmonitor left 640/169x1024/270+0+0 screen >/dev/null
    xrandr --setmonitor right 640/169x1024/270+640+0 none >/dev/null
    export QT_SCREEN_SCALE_FACTORS="left=1;right=2"
    export QUILLBAY_TEST_RIGHT_SCREEN=1
    ;;
  *) echo "scale-row.sh: unknown row $row" >&2; exit 2 ;;
esac
export QUILLBAY_SCALE_ROW=$row
exec "$@"
