#!/usr/bin/env bash
# The home on a FUSE file system (hangfs.py) that stops answering while the program runs, as a
# network home does: presses, menu openings and "My Dictionary…" go on, the stall meter
# (bench/stall/stall.py) samples the program's loop every 10 ms, and the longest stall must stay
# under 100 ms while presses still translate. Status 77 where FUSE is not available.
#   hung-home.sh      with QUILLBAY, ENDPOINTS and FIXTURE naming the programs
set -u
: "${QUILLBAY:?}" "${ENDPOINTS:?}" "${FIXTURE:?}" "${QUILLBAY_SESSION_DIR:?run inside headless-session}"
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)

[ -c /dev/fuse ] || { echo "skipped: no /dev/fuse"; exit 77; }
command -v fusermount3 >/dev/null || { echo "skipped: no fusermount3 (package fuse3)"; exit 77; }
/usr/bin/python3 -c 'import fuse' 2>/dev/null || { echo "skipped: no python3-fuse"; exit 77; }

work="$QUILLBAY_SESSION_DIR/hung-home"
mkdir -p "$work/backing" "$work/home"
. "$root/scripts/session-lib.sh"
flag="$work/hang"
fail() {
  rm -f "$flag"
  echo "FAIL: $*" >&2
  for f in "$work"/*.out "$work"/*.err; do [ -s "$f" ] && { echo "--- $f" >&2; tail -n 20 "$f" >&2; }; done
  exit 1
}

HANGFS_ROOT="$work/backing" HANGFS_FLAG="$flag" spawn "$work/hangfs.out" "$work/hangfs.err" \
  /usr/bin/python3 "$here/hangfs.py" "$work/home" -f
mounted() { grep -q " $work/home fuse" /proc/mounts; }
until_true 10 mounted || { grep -qi 'permission\|fuse: device not found\|operation not permitted' "$work/hangfs.err" \
  && { echo "skipped: FUSE cannot be mounted here"; exit 77; }; fail "the FUSE file system did not mount"; }
# Lazily: the program may still hold files there; the file system ends once nothing does.
unmount() { rm -f "$flag"; fusermount3 -u -z "$work/home" 2>/dev/null; session_cleanup; }
trap unmount EXIT

start_endpoints "$ENDPOINTS" "$work" || fail "the stand-in did not start"
requests="$work/requests.jsonl"
# Only the program's home is the hung one: the test's own tools (Xlib reads ~/.Xauthority) keep theirs.
home="$work/home"
XDG_CONFIG_HOME="$home/.config" write_settings "$work" en ru
start_fixture "$FIXTURE" "$work" --focus readonly --text "Я купил айфон" --select all || fail "the GTK window did not come up"
log_file="$home/.local/state/Quillbay/Quillbay.log"
HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_DATA_HOME="$home/.local/share" XDG_STATE_HOME="$home/.local/state" \
  QUILLBAY_LANG=en QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 spawn "$work/quillbay.out" "$work/quillbay.err" "$QUILLBAY"
quillbay=$spawned
press_until_started "$log_file" || fail "the hot key did nothing"
request_count() { if [ -f "$requests" ]; then grep -c . "$requests"; else echo 0; fi; }
translated() { [ "$(request_count)" -ge 1 ]; }
until_true 10 translated || fail "no request before the hang"

spawn "$work/stall.out" "$work/stall.err" /usr/bin/python3 "$root/bench/stall/stall.py" --pid "$quillbay" --ready "$work/probing"
meter=$spawned
probing() { [ -s "$work/probing" ]; }
until_true 15 probing || fail "the stall meter found no loop to probe"

# The home stops answering. Presses, menu openings and the dictionary go on.
touch "$flag"
icon=$(xwininfo -root -tree | grep -m1 -E '^ {6,}0x[0-9a-f]+ "quillbay": \("quillbay" "quillbay"\)')
read -r x y < <(echo "$icon" | grep -oE '\+[0-9]+\+[0-9]+$' | tr '+' ' ')
before=$(request_count)
for round in 1 2 3; do
  xdotool key super+e     # the card of a new run (or hides the one up)
  sleep 0.6
  xdotool key super+e
  sleep 0.4
  if [ -n "${x:-}" ]; then
    xdotool mousemove $((x + 5)) $((y + 5)) click 3
    sleep 0.4
    if [ "$round" = 2 ]; then xdotool key Down Down Down Return; else xdotool key Escape; fi
    sleep 0.4
  fi
done
xdotool key super+e
more() { [ "$(request_count)" -gt "$before" ]; }
until_true 5 more
translating=$?
kill -TERM "$meter"
wait "$meter" 2>/dev/null
line=$(grep '^STALL ' "$work/stall.out")
echo "hung home: $line (requests during the hang: $(( $(request_count) - before )))"
[ $translating = 0 ] || fail "no press translated while the home hung"
rm -f "$flag"
max=$(echo "$line" | sed -n 's/.*max_ms=\([0-9]*\).*/\1/p')
[ -n "$max" ] || fail "the stall meter gave no figure"
[ "$max" -lt 100 ] || fail "the loop stalled $max ms while the home hung"
kill -0 "$quillbay" 2>/dev/null || fail "the program is gone"
# The log lines of the hang arrive once the home answers again.
logged() { [ "$(grep -c 'Super+E app=' "$log_file" 2>/dev/null)" -ge 3 ]; }
until_true 10 logged || fail "the log did not catch up after the hang"
echo "ok: longest stall $max ms while the home hung; presses translated"
