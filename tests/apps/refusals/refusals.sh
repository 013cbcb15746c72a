#!/usr/bin/env bash
# One case of the real program where nothing may be sent: a password field in a browser, a file
# selected in a file manager, the press after a replace. On the private desktop of
# scripts/headless-session, with the HTTPS stand-in as the translation endpoints; what was sent
# is the stand-in's record of requests.
#   refusals.sh CASE      with QUILLBAY and ENDPOINTS naming the programs
set -u
case_name=${1:?case}
: "${QUILLBAY:?}" "${ENDPOINTS:?}" "${QUILLBAY_SESSION_DIR:?run inside headless-session}"

here=$(cd "$(dirname "$0")" && pwd)
work="$QUILLBAY_SESSION_DIR/refusals"
mkdir -p "$work"
. "$here/../../../scripts/session-lib.sh"
log_file="$XDG_STATE_HOME/Quillbay/Quillbay.log"
requests="$work/requests.jsonl"

fail() {
  echo "FAIL [$case_name]: $*" >&2
  for f in "$work"/*.out "$work"/*.err "$log_file" "$requests"; do
    [ -s "$f" ] && { echo "--- $f" >&2; tail -n 20 "$f" >&2; }
  done
  exit 1
}
pass() { echo "ok [$case_name]: $*"; }
need() { command -v "$1" >/dev/null || { echo "SKIP [$case_name]: $1 is not installed"; exit 77; }; }
log_has() { grep -q -- "$1" "$log_file" 2>/dev/null; }
sent() { if [ -s "$requests" ]; then grep -c '"endpoint"' "$requests"; else echo 0; fi; }

card_gone() { ! card_mapped; }

# app NAME CLASS ARGS...: starts it and waits until its window (of WM_CLASS matching CLASS) is
# the active one; $app_window and $app_pid from then on.
app() {
  local name=$1 class=$2; shift 2
  spawn "$work/$name.out" "$work/$name.err" "$@"
  _window() { app_window=$(xdotool search --onlyvisible --class "$class" 2>/dev/null | tail -n 1); [ -n "$app_window" ]; }
  until_true 60 _window || fail "$name has no window"
  app_pid=$(xdotool getwindowpid "$app_window" 2>/dev/null)
  xdotool windowactivate "$app_window" >/dev/null 2>&1
  _active() { [ "$(xdotool getactivewindow 2>/dev/null)" = "$app_window" ]; }
  until_true 10 _active || fail "$name did not become active"
}

start_quillbay() {
  start_endpoints "$ENDPOINTS" "$work" || fail "the stand-in did not start"
  write_settings "$work" en ru
  QUILLBAY_LANG=en spawn "$work/quillbay.out" "$work/quillbay.err" "$QUILLBAY"
  until_true 15 quillbay_icon || fail "the program's tray icon did not appear"
}

# The card says "Select some text": a run ended without a request and without a read logged.
nothing_sent() {
  press_until_card 2 || fail "no card after Super+E"
  [ "$(sent)" = 0 ] || fail "a request was sent: $(grep -o '"q":"[^"]*"' "$requests" | head -n 3)"
  log_has 'Super+E app=' && fail "a selection was taken: $(grep 'Super+E app=' "$log_file")"
  return 0
}

case "$case_name" in
epiphany-password)
  need epiphany
  start_quillbay
  # WebKit's sandbox needs user namespaces the test machine may not give root.
  WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1 WEBKIT_DISABLE_COMPOSITING_MODE=1 \
    app epiphany epiphany epiphany --private-instance "file://$here/page.html"
  # The field is focused by the page; its content selected shows as bullets in PRIMARY.
  _selected() {
    xdotool key ctrl+a
    local p; p=$(timeout 2 xclip -o -selection primary 2>/dev/null)
    [ -n "$p" ] && [ -z "$(printf '%s' "$p" | tr -d '\342\200\242\227\217*')" ]
  }
  until_true 40 _selected || fail "the password is not selected (PRIMARY: $(timeout 2 xclip -o -selection primary 2>/dev/null | head -c 80))"
  nothing_sent
  log_has 'refused=secret' || fail "the password field was not recognised: $(grep 'focused=' "$log_file" | tail -n 1)"
  pass "nothing sent; $(grep -o 'focused=[^ ]*' "$log_file" | tail -n 1), refused as a secret"
  ;;
nautilus-file)
  need nautilus
  mkdir -p "$work/files"
  echo report >"$work/files/report.txt"
  printf 'the words the user copied' | xclip -selection clipboard
  _mine() { [ "$(timeout 2 xclip -o -selection clipboard 2>/dev/null)" = 'the words the user copied' ]; }
  until_true 5 _mine || fail "the user's clipboard was not set"
  start_quillbay
  app nautilus org.gnome.Nautilus nautilus --new-window "$work/files"
  # The file selected (and nothing else): a click into the folder view, then Ctrl+A.
  _file_selected() {
    xdotool mousemove --window "$app_window" 300 150 click 1 key ctrl+a
    /usr/bin/python3 "$here/atspi_state.py" "$app_pid" NautilusGridCell selected
  }
  until_true 30 _file_selected || fail "the folder view did not show the file"
  nothing_sent
  until_true 5 _mine || fail "the user's clipboard was not restored: $(timeout 2 xclip -o -selection clipboard 2>/dev/null | head -c 120)"
  pass "nothing sent, the clipboard kept ($(grep -o 'focused=[^ ]*' "$log_file" | tail -n 1))"
  ;;
qt5-after-replace)
  [ -x /usr/bin/python3 ] && /usr/bin/python3 -c 'import PyQt5.QtWidgets' 2>/dev/null || { echo "SKIP: python3-pyqt5 is not installed"; exit 77; }
  start_quillbay
  QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 QT_ACCESSIBILITY=1 spawn "$work/field.out" "$work/field.err" \
    /usr/bin/python3 "$here/qt5field.py" "Good morning"
  _ready() { grep -q '^READY' "$work/field.out"; }
  until_true 20 _ready || fail "the Qt 5 field did not come up"
  field_window=$(xdotool search --onlyvisible --name 'Qt5 field' | tail -n 1)
  xdotool windowactivate "$field_window" >/dev/null 2>&1
  _primary() { xdotool key End shift+Home; [ "$(timeout 2 xclip -o -selection primary 2>/dev/null)" = "Good morning" ]; }
  until_true 10 _primary || fail "the field's selection is not in PRIMARY"
  # The first press replaces the field's text.
  _replaced() { grep -q '^TEXT \[ru\] Good morning' "$work/field.out"; }
  for try in $(seq 15); do
    xdotool key super+e
    until_true 3 _replaced && break
  done
  _replaced || fail "the field was not replaced"
  log_has 'replace=true' || fail "replace=true not logged"
  [ "$(sent)" = 1 ] || fail "$(sent) requests for one replace"
  until_true 5 card_gone || fail "a card stays after the replace"
  # The second press: nothing is selected now, whatever PRIMARY still holds.
  primary_now=$(timeout 2 xclip -o -selection primary 2>/dev/null)
  xdotool key super+e
  until_true 5 card_mapped || fail "no card after the second press"
  _settled() { [ "$(grep -c 'translated en' "$log_file")" -ge 2 ] || log_has 'refused=nothing-selected'; }
  until_true 5 _settled || true
  [ "$(sent)" = 1 ] || fail "the second press sent a request: $(grep -o '"q":"[^"]*"' "$requests" | tail -n 1) (PRIMARY: $primary_now)"
  log_has 'refused=nothing-selected' || fail "the empty field was not recognised"
  pass "one request for the replace, none after it (PRIMARY held \"$primary_now\")"
  ;;
*) echo "unknown case $case_name" >&2; exit 2 ;;
esac
