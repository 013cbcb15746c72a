#!/usr/bin/env bash
# One case of the real program against real terminals (and the paste-back) on the private
# desktop of scripts/headless-session, with the HTTPS stand-in as the translation endpoints.
# What reaches the terminal's program is recorded by recorder.py; results are read back from
# its record, the fixtures' output, the program's log and the X server.
#   terminals.sh CASE      with QUILLBAY, ENDPOINTS and FIXTURE naming the programs
set -u
case_name=${1:?case}
: "${QUILLBAY:?}" "${ENDPOINTS:?}" "${FIXTURE:?}" "${QUILLBAY_SESSION_DIR:?run inside headless-session}"

here=$(cd "$(dirname "$0")" && pwd)
work="$QUILLBAY_SESSION_DIR/terminals"
mkdir -p "$work"
. "$here/../../../scripts/session-lib.sh"

log_file="$XDG_STATE_HOME/Quillbay/Quillbay.log"
control="$work/control.json"
rec="$work/rec"
python=/usr/bin/python3

fail() {
  echo "FAIL [$case_name]: $*" >&2
  for f in "$work"/*.out "$work"/*.err "$log_file" "$rec".input "$rec".signals; do
    [ -s "$f" ] && { echo "--- $f" >&2; tail -n 20 "$f" >&2; }
  done
  exit 1
}
pass() { echo "ok [$case_name]: $*"; }
need() { command -v "$1" >/dev/null || { echo "SKIP [$case_name]: $1 is not installed"; exit 77; }; }

log_has() { grep -q -- "$1" "$log_file" 2>/dev/null; }

# terminal NAME ARGS...: starts a terminal running recorder.py and waits for the recorder;
# $term_pid is the terminal's process, $term_window its top-level window, now active.
terminal() {
  local name=$1; shift
  rm -f "$rec".*
  spawn "$work/$name.out" "$work/$name.err" "$@"
  term_pid=$spawned
  _recording() { [ -s "$rec.ready" ]; }
  until_true 30 _recording || fail "$name did not start its program"
  _window() { term_window=$(xdotool search --onlyvisible --pid "$term_pid" 2>/dev/null | tail -n 1); [ -n "$term_window" ]; }
  until_true 10 _window || fail "$name has no window"
  activate "$term_window" || fail "$name did not become active"
}

# activate WINDOW: makes it the active window and waits until the window manager says so.
activate() {
  local w=$1
  xdotool windowactivate "$w" >/dev/null 2>&1
  _active() { [ "$(xdotool getactivewindow 2>/dev/null)" = "$w" ]; }
  until_true 10 _active
}
recorder() { echo "$python $here/recorder.py $rec ${1:-0}"; }

# Starts the program and waits for its tray icon: the hot key is grabbed in the same step as the
# icon is made, and a press before that would type an "e" over the user's selection.
start_quillbay() {
  QUILLBAY_LANG=en spawn "$work/quillbay.out" "$work/quillbay.err" "$QUILLBAY"
  until_true 15 quillbay_icon || fail "the program's tray icon did not appear"
}

# A terminal with nothing selected: no chord reaches it, so its program gets no SIGINT. The card
# (the empty-selection message) comes after any chord would have been sent; a probe typed after
# it travels the same way as a chord would have, so once the probe arrived, an interrupt would
# have too.
nothing_selected() {
  start_quillbay
  press_until_card || fail "no card after Super+E"
  xdotool type --delay 0 probe
  _probed() { grep -q probe "$rec.input" 2>/dev/null; }
  until_true 10 _probed || fail "the probe did not reach the program"
  [ ! -s "$rec.signals" ] || fail "the program was interrupted: $(wc -l <"$rec.signals") SIGINT"
  pass "no SIGINT; the program got only the probe ($(cat "$rec.input"))"
}

# The paste-back with the keyboard moved elsewhere while the translation is out: the card shows
# the translation, and neither window receives a paste.
paste_moved() {
  local move=$1
  start_endpoints "$ENDPOINTS" "$work" || fail "the stand-in did not start"
  write_settings "$work" en ru
  echo '{"gtx": {"delayMs": 2500}}' >"$control"
  mkdir -p "$work/other"
  case "$move" in
  window)
    start_fixture "$FIXTURE" "$work/other" --class Otherfixture --title Other --focus entry --text "other window" --select none ||
      fail "the second GTK window did not come up"
    other_window=$(xdotool search --onlyvisible --pid "$spawned" | tail -n 1)
    ;;
  terminal)
    terminal xfce4-terminal xfce4-terminal --disable-server -x $(recorder)
    ;;
  esac
  start_fixture "$FIXTURE" "$work" --focus entry --text "Good morning" --select all || fail "the GTK window did not come up"
  start_quillbay
  press_until_started "$log_file" || fail "the hot key did nothing"
  log_has 'editable=true' || fail "the entry was not read as editable"
  case "$move" in
  window) activate "$other_window" || fail "the other window did not become active" ;;
  terminal) activate "$term_window" || fail "the terminal did not become active" ;;
  field) xdotool key Tab ;;
  esac
  _translated() { log_has 'translated en→ru'; }
  until_true 15 _translated || fail "no translation"
  _other_pasted() { grep -q '^TEXT' "$work/other/fixture.out" 2>/dev/null || grep -q 'Good morning' "$rec.input" 2>/dev/null; }
  _outcome() { card_mapped || _other_pasted; }
  until_true 5 _outcome || fail "no card with the translation"
  if _other_pasted; then
    fail "the translation was pasted where the keyboard went: $(tail -n 1 "$work/other/fixture.out" 2>/dev/null)$(cat "$rec.input" 2>/dev/null)"
  fi
  log_has 'translated en→ru replace=false' || fail "the log says it replaced"
  if grep -q '^TEXT' "$work/fixture.out"; then fail "the entry read from changed: $(grep '^TEXT' "$work/fixture.out" | tail -n 1)"; fi
  if [ "$move" = terminal ]; then
    xdotool type --delay 0 probe
    _probed() { grep -q probe "$rec.input" 2>/dev/null; }
    until_true 10 _probed || fail "the probe did not reach the terminal's program"
    if grep -q 'Good morning' "$rec.input"; then fail "the translation was pasted into the terminal"; fi
  fi
  pass "card with the translation; nothing pasted after the keyboard moved ($move)"
}

case "$case_name" in
konsole-nothing-selected)
  need konsole
  terminal konsole env QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 konsole --separate --nofork -e $(recorder)
  nothing_selected
  ;;
mlterm-nothing-selected)
  need mlterm
  terminal mlterm mlterm -e $(recorder)
  nothing_selected
  ;;
myterm-nothing-selected)
  # xterm under a class of its own: no name on any list says it is a terminal.
  need xterm
  terminal xterm xterm -class MyTerm -e $(recorder)
  nothing_selected
  ;;
konsole-rect)
  # Konsole reports its text extents in its terminal widget's own coordinates (0, 0, 880, 17 for
  # the first line): the card goes to the top centre, not to the screen's top-left. The window
  # sits low, so that no widget coordinate lies inside it.
  need konsole
  terminal konsole env QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 konsole --separate --nofork -e $(recorder 60)
  xdotool windowsize --sync "$term_window" 700 400 >/dev/null 2>&1
  xdotool windowmove --sync "$term_window" 400 560 >/dev/null 2>&1
  eval "$(xdotool getwindowgeometry --shell "$term_window")"
  xdotool mousemove --window "$term_window" $((WIDTH / 2)) $((HEIGHT / 2)) click --repeat 2 --delay 80 1
  $python "$here/atspi_selection.py" "$term_pid" 15 >"$work/selection.out" 2>/dev/null || fail "Konsole shows no selection over AT-SPI"
  start_quillbay
  press_until_started "$log_file" || fail "the hot key did nothing"
  log_has 'app=konsole editable=false rect=false' || fail "the rectangle was kept: $(grep 'Super+E app=' "$log_file")"
  until_true 5 card_mapped || fail "no card"
  eval "$(xwininfo -id "$(card_window)" | awk '/Absolute upper-left X:/ {print "cx=" $4} /Absolute upper-left Y:/ {print "cy=" $4} /Width:/ {print "cw=" $2}')"
  screen_w=$(xwininfo -root | awk '/Width:/ {print $2}')
  centre=$((cx + cw / 2)); off=$((centre - screen_w / 2))
  [ "${off#-}" -le 2 ] || fail "the card is not centred: x=$cx width=$cw"
  [ "$cy" -lt 200 ] || fail "the card is not at the top: y=$cy"
  path=PRIMARY; grep -q 'focused=AXTerminal' "$log_file" && path=AT-SPI
  pass "$(cat "$work/selection.out") read over $path: card at the top centre (x=$cx y=$cy width=$cw)"
  ;;
alacritty-primary)
  # Alacritty owns PRIMARY from a second X connection of its own process: the selected word is
  # still the front application's, read without any key.
  need alacritty
  start_endpoints "$ENDPOINTS" "$work" || fail "the stand-in did not start"
  write_settings "$work" en ru
  terminal alacritty alacritty -e $(recorder 3)
  _word() {
    xdotool mousemove --window "$term_window" 30 8 click --repeat 2 --delay 80 1
    [ "$(timeout 2 xclip -o -selection primary 2>/dev/null)" = quillword ]
  }
  until_true 10 _word || fail "no word selected (PRIMARY: $(timeout 2 xclip -o -selection primary 2>/dev/null | head -c 80))"
  start_quillbay
  press_until_started "$log_file" || fail "the hot key did nothing: $(tail -n 3 "$log_file" 2>/dev/null)"
  _asked() { grep -q '"q":"quillword"' "$work/requests.jsonl" 2>/dev/null; }
  until_true 10 _asked || fail "the word was not sent: $(cat "$work/requests.jsonl" 2>/dev/null | head -c 300)"
  until_true 5 card_mapped || fail "no card"
  [ ! -s "$rec.signals" ] && [ ! -s "$rec.input" ] || fail "the terminal's program got a key or a signal"
  pass "the selected word read from PRIMARY: $(grep -o 'Super+E app=[^ ]*' "$log_file")"
  ;;
paste-other-window) need /usr/bin/python3; paste_moved window ;;
paste-vte-terminal) need xfce4-terminal; paste_moved terminal ;;
paste-other-field) need /usr/bin/python3; paste_moved field ;;
*)
  fail "unknown case"
  ;;
esac
