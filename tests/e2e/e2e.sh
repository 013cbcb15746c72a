#!/usr/bin/env bash
# One end-to-end case of the real program on the private desktop of scripts/headless-session:
# a real GTK window holds a selection, the HTTPS stand-in plays the translation endpoints, and
# results are read back independently of the program (its output, the window's text, the
# stand-in's request record, the log, the X server).
#   e2e.sh CASE      with QUILLBAY, ENDPOINTS and FIXTURE naming the programs
set -u
case_name=${1:?case}
: "${QUILLBAY:?}" "${ENDPOINTS:?}" "${FIXTURE:?}" "${QUILLBAY_SESSION_DIR:?run inside headless-session}"

work="$QUILLBAY_SESSION_DIR/e2e"
mkdir -p "$work"
. "$(dirname "$0")/../../scripts/session-lib.sh"

log_file="$XDG_STATE_HOME/Quillbay/Quillbay.log"
requests="$work/requests.jsonl"
control="$work/control.json"

fail() {
  echo "FAIL [$case_name]: $*" >&2
  for f in "$work"/*.out "$work"/*.err "$log_file" "$requests"; do
    [ -s "$f" ] && { echo "--- $f" >&2; tail -n 30 "$f" >&2; }
  done
  exit 1
}
pass() { echo "ok [$case_name]: $*"; }

start() {
  start_endpoints "$ENDPOINTS" "$work" || fail "the stand-in did not start"
}
settings() { write_settings "$work" "$@"; }
fixture() { start_fixture "$FIXTURE" "$work" "$@" || fail "the GTK window did not come up"; }

# autotest: the program's self-test against the GTK window; its output in autotest.out.
autotest() {
  QUILLBAY_AUTOTEST=Textfixture QUILLBAY_LANG=en timeout 30 "$QUILLBAY" >"$work/autotest.out" 2>"$work/autotest.err"
  status=$?
}

probe() { grep "^AUTOTEST t=$1 " "$work/autotest.out"; }
request_count() { if [ -f "$requests" ]; then grep -c . "$requests"; else echo 0; fi; }
log_count() { if [ -f "$log_file" ]; then grep -c -- "$1" "$log_file"; else echo 0; fi; }
front_unchanged() { grep -q '^AUTOTEST front before=Textfixture after=Textfixture$' "$work/autotest.out"; }

card_unmapped() { ! card_mapped; }

start
case "$case_name" in
read-only)
  # Foreign text in a read-only view: shown in the card; the name dictionary rewrote it first.
  settings en ru
  echo '{"gtx": {"delayMs": 900}}' >"$control"
  fixture --focus readonly --text "Я купил айфон в эпсторе" --select all
  autotest
  [ "$status" = 0 ] || fail "self-test status $status"
  probe 0.15 | grep -q 'shown=true' || fail "no card at 0.15 s"
  probe 0.15 | grep -q 'phase=loading' || fail "not loading at 0.15 s"
  probe 1.5 | grep -q 'phase=done(text: \[en\] Я купил iPhone в App Store, source: ru, target: en)' || fail "no translation at 1.5 s"
  grep -q '"q": *"Я купил iPhone в App Store"' "$requests" || fail "the dictionary was not applied to the request"
  front_unchanged || fail "the front application changed"
  grep -q 'editable=false rect=true' "$log_file" || fail "no in-place request logged"
  grep -q 'translated ru→en replace=false' "$log_file" || fail "no translation logged"
  pass "loading, then the translation; request rewritten; front unchanged"
  ;;
stored-code)
  # A language off the menu's list, stored by hand: the translation goes into it as it is.
  settings nl en
  fixture --focus readonly --text "Я купил айфон" --select all
  autotest
  [ "$status" = 0 ] || fail "self-test status $status"
  grep -Eq '\["tl", *"nl"\]' "$requests" || fail "the request did not ask for nl"
  probe 1.5 | grep -q 'target: nl)' || fail "no translation into nl at 1.5 s"
  pass "native=nl reached the request and the card"
  ;;
replace)
  # Own-language text in an editable entry: replaced by its translation into the second language.
  settings en ru
  fixture --focus entry --text "Good morning" --select all
  autotest
  [ "$status" = 0 ] || fail "self-test status $status"
  replaced() { tail -n 1 "$work/fixture.out" | grep -q '^TEXT' && ! tail -n 1 "$work/fixture.out" | grep -q '"Good morning"'; }
  until_true 5 replaced || fail "the entry was not replaced"
  grep -q 'editable=true rect=true' "$log_file" || fail "no editable request logged"
  grep -q 'translated en→ru replace=true' "$log_file" || fail "replace=true not logged"
  front_unchanged || fail "the front application changed"
  pass "entry now: $(tail -n 1 "$work/fixture.out")"
  ;;
blocked)
  settings en ru
  echo '{"gtx": {"reply": "status", "status": 429}, "dict": {"reply": "status", "status": 429}}' >"$control"
  fixture --focus readonly --text "Я купил айфон" --select all
  autotest
  probe 1.5 | grep -q 'icon: "\?hourglass' || fail "no hourglass message"
  grep -q 'translate failed: blocked' "$log_file" || fail "blocked not logged"
  pass "429 from both endpoints gives the hourglass message"
  ;;
offline)
  settings en ru 127.0.0.1:1 127.0.0.1:1
  fixture --focus readonly --text "Я купил айфон" --select all
  autotest
  probe 1.5 | grep -q 'wifi.exclamationmark' || fail "no network message"
  grep -q 'translate failed: offline' "$log_file" || fail "offline not logged"
  pass "a refused port gives the network message"
  ;;
empty)
  settings en ru
  fixture --focus readonly --text "Nothing selected here" --select none --no-primary
  autotest
  [ "$status" = 0 ] || fail "self-test status $status"
  grep '^AUTOTEST t=1.5 ' "$work/autotest.out" | grep -q 'Select some text and press Super+E' || fail "no empty-selection message"
  [ "$(log_count 'Super+E app=')" = 0 ] || fail "an empty selection was logged"
  [ "$(request_count)" = 0 ] || fail "something was sent"
  front_unchanged || fail "the front application changed"
  pass "empty selection: the message, no log line, no request"
  ;;
hot-key)
  # The real key: the card appears over the selection, a second press hides it.
  settings en ru
  fixture --focus readonly --text "Я купил айфон" --select all
  QUILLBAY_LANG=en spawn "$work/quillbay.out" "$work/quillbay.err" "$QUILLBAY"
  press_until_started "$log_file" || fail "the hot key did nothing"
  until_true 5 card_mapped || fail "no card after the hot key"
  grep -q 'rect=true' "$log_file" || fail "the selection was not read in place"
  sleep 0.4 # past the card's grace period, so the second press counts
  xdotool key super+e
  until_true 5 card_unmapped || fail "a second press did not hide the card"
  pass "Super+E shows the card in place, a second press hides it"
  ;;
late-focus | late-focus-boottime)
  # The real key over a window that takes its focus back 20 ms after our grab of the keyboard
  # ends: the read waits for it (up to 40 ms) and finds the selection in place. In the boot-time
  # case the program runs where the boot clock is an hour ahead of the monotonic one, as after the
  # machine's first suspend: the press must still count as just now.
  run=("$QUILLBAY")
  if [ "$case_name" = late-focus-boottime ]; then
    why=$(unshare --time --boottime 3600 -- true 2>&1) || { echo "skipped: no time namespace here: $why"; exit 77; }
    run=(unshare --time --boottime 3600 -- "$QUILLBAY")
  fi
  settings en ru
  start_fixture "$(dirname "$0")/latefocus.py" "$work" "$FIXTURE" 20 --focus readonly --text "Я купил айфон" --select all ||
    fail "the GTK window did not come up"
  QUILLBAY_LANG=en spawn "$work/quillbay.out" "$work/quillbay.err" "${run[@]}"
  press_until_started "$log_file" || fail "the hot key did nothing"
  until_true 5 card_mapped || fail "no card after the hot key"
  [ "$(log_count 'focused=nil')" = 0 ] || fail "the read did not wait for the focus to come back"
  grep -q 'editable=false rect=true' "$log_file" || fail "the selection was not read in place"
  pass "the read waited for the focus and found the selection in place"
  ;;
quick-presses)
  # Press (card), press (hides it), press (a new run) while the first translation is still out:
  # only the newest run shows and logs its result.
  settings en ru
  echo '{"gtx": {"delayMs": 1500}}' >"$control"
  fixture --focus readonly --text "Я купил айфон" --select all
  QUILLBAY_LANG=en spawn "$work/quillbay.out" "$work/quillbay.err" "$QUILLBAY"
  press_until_started "$log_file" || fail "the hot key did nothing"
  until_true 5 card_mapped || fail "no loading card"
  sleep 0.3
  xdotool key super+e
  until_true 5 card_unmapped || fail "the second press did not hide the card"
  xdotool key super+e
  two_runs() { [ "$(log_count 'Super+E app=')" -ge 2 ]; }
  until_true 5 two_runs || fail "the third press started no run"
  translated() { [ "$(log_count 'translated ')" -ge 1 ]; }
  until_true 10 translated || fail "no translation"
  sleep 2 # the older run's reply arrives in this time and must be dropped
  [ "$(log_count 'translated ')" = 1 ] || fail "a stale run logged its result"
  [ "$(log_count 'Super+E app=')" = 2 ] || fail "expected exactly two runs"
  card_mapped || fail "the newest run's card is not shown"
  pass "only the newest run's card and log lines"
  ;;
*)
  fail "unknown case"
  ;;
esac
