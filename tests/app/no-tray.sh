#!/usr/bin/env bash
# The real program on a private desktop with no tray at all (neither an XEmbed tray manager nor
# a StatusNotifier watcher): its menu shows once at the start, a second start asks the running
# one to open it and says so in one line, and a stranger holding the bus name makes a start say
# so on stderr and end with status 1. With QUILLBAY and HELPER (platform_helper).
set -u
: "${QUILLBAY:?}" "${HELPER:?}" "${QUILLBAY_SESSION_DIR:?run inside headless-session}"
here=$(cd "$(dirname "$0")" && pwd)
work="$QUILLBAY_SESSION_DIR/no-tray"
mkdir -p "$work"
. "$here/../../scripts/session-lib.sh"
fail() { echo "FAIL: $*" >&2; for f in "$work"/*.out "$work"/*.err; do [ -s "$f" ] && { echo "--- $f" >&2; tail -n 20 "$f" >&2; }; done; exit 1; }

owns_name() {
  gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
    --method org.freedesktop.DBus.NameHasOwner com.fenlark.quillbay 2>/dev/null | grep -q true
}
# Our mapped top-level windows: with no tray and no card, only an open menu.
menu_open() {
  local w
  for w in $(xwininfo -root -tree | grep -oE '^ {5}0x[0-9a-f]+ "quillbay": \("quillbay" "quillbay"\)' | awk '{print $1}'); do
    xwininfo -id "$w" 2>/dev/null | grep -q IsViewable && return 0
  done
  return 1
}
menu_closed() { ! menu_open; }

QUILLBAY_LANG=en spawn "$work/first.out" "$work/first.err" "$QUILLBAY"
first=$spawned
until_true 10 owns_name || fail "the first instance did not claim its bus name"
until_true 10 menu_open || fail "with no tray the menu did not show at the start"
xdotool key Escape
until_true 5 menu_closed || fail "Escape did not close the menu"
echo "ok: no tray: the menu shows once at the start"

QUILLBAY_LANG=en timeout 10 "$QUILLBAY" >"$work/second.out" 2>"$work/second.err"
status=$?
[ $status -eq 0 ] || fail "the second start ended with $status"
[ "$(cat "$work/second.out")" = "quillbay: already running; its menu is open at the pointer" ] \
  || fail "the second start said: $(cat "$work/second.out")"
until_true 5 menu_open || fail "the second start did not open the running one's menu"
kill -0 "$first" 2>/dev/null || fail "the first instance is gone"
xdotool key Escape
until_true 5 menu_closed || fail "Escape did not close the menu"
echo "ok: a second start opens the running instance's menu and says so"

kill -TERM "$first"; wait "$first" 2>/dev/null
gone() { ! owns_name; }
until_true 5 gone || fail "the name outlived the instance"
mkfifo "$work/stranger.in"
spawn "$work/stranger.out" "$work/stranger.err" sh -c 'exec "$0" claim <"$1"' "$HELPER" "$work/stranger.in"
exec {stranger_fd}>"$work/stranger.in"
claimed() { grep -q '^CLAIM 1 bus' "$work/stranger.out"; }
until_true 10 claimed || fail "the stranger could not take the name: $(cat "$work/stranger.out")"
QUILLBAY_LANG=en timeout 20 "$QUILLBAY" >"$work/third.out" 2>"$work/third.err"
status=$?
[ $status -eq 1 ] || fail "a start beside a stranger holding the name ended with $status"
grep -q 'held by another program (pid [0-9]*) that does not answer as Quillbay' "$work/third.err" \
  || fail "a start beside a stranger said: $(cat "$work/third.err")"
[ -s "$work/third.out" ] && fail "a start beside a stranger wrote on stdout: $(cat "$work/third.out")"
echo "ok: a stranger holding the name: a message on stderr and status 1"
