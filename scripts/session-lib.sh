# Shell helpers shared by the end-to-end tests, the demo and the whole-process measurements,
# all of which run inside scripts/headless-session. Source it; it sets no options of its own.

# Processes started through `spawn` end, newest first, when the sourcing script exits.
session_pids=()
session_cleanup() {
  local i
  for ((i = ${#session_pids[@]} - 1; i >= 0; i--)); do kill -TERM "${session_pids[i]}" 2>/dev/null; done
  for ((i = ${#session_pids[@]} - 1; i >= 0; i--)); do wait "${session_pids[i]}" 2>/dev/null; done
}
trap session_cleanup EXIT

# spawn OUT ERR CMD...: starts CMD in the background; its pid is in $spawned.
spawn() {
  local out=$1 err=$2; shift 2
  "$@" >"$out" 2>"$err" &
  spawned=$!
  session_pids+=("$spawned")
}

# until_true SECONDS FUNCTION [ARGS...]: polls FUNCTION every 20 ms until it succeeds.
until_true() {
  local deadline=$((SECONDS + $1)); shift
  until "$@"; do
    [ $SECONDS -lt $deadline ] || return 1
    sleep 0.02
  done
}

# start_endpoints ENDPOINTS WORK: the HTTPS stand-in on a free loopback port, its certificates
# in WORK/certs, its request record in WORK/requests.jsonl, told what to answer by
# WORK/control.json (created empty when missing). Sets $port; false when it did not come up.
start_endpoints() {
  local endpoints=$1 work=$2
  [ -f "$work/control.json" ] || echo '{}' >"$work/control.json"
  spawn "$work/endpoints.out" "$work/endpoints.err" "$endpoints" --port 0 --certs "$work/certs" \
    --ready-file "$work/port" --log "$work/requests.jsonl" --control "$work/control.json"
  _has_port() { [ -s "$work/port" ]; }
  until_true 15 _has_port || return 1
  port=$(cat "$work/port")
}

# write_settings WORK NATIVE SECOND [GTX_HOST [DICT_HOST]]: the program's settings file, with
# the stand-in (on $port) as both endpoints and its CA trusted.
write_settings() {
  local work=$1
  mkdir -p "$XDG_CONFIG_HOME/fenlark"
  cat >"$XDG_CONFIG_HOME/fenlark/Quillbay.conf" <<CONF
[General]
native=$2
second=$3
gtxHost=${4:-127.0.0.1:$port}
dictHost=${5:-127.0.0.1:$port}
caFile=$work/certs/ca.pem
CONF
}

# start_fixture FIXTURE WORK ARGS...: the GTK window of tests/support/gtk/textfixture.py; waits
# for its READY line. Its output is in WORK/fixture.out.
start_fixture() {
  local fixture=$1 work=$2; shift 2
  spawn "$work/fixture.out" "$work/fixture.err" /usr/bin/python3 "$fixture" "$@"
  _fixture_ready() { grep -q '^READY' "$work/fixture.out"; }
  until_true 20 _fixture_ready
}

# press_until_started LOG: the program grabs its key shortly after it starts, so press Super+E
# until a run has logged its request, waiting a second after each press (a second press while
# the card shows would only hide it).
press_until_started() {
  local log=$1 try
  _started() { grep -q 'Super+E app=' "$log" 2>/dev/null; }
  for try in $(seq 15); do
    xdotool key super+e
    until_true 1 _started && return 0
  done
  return 1
}

# The program's tray icon (any mapped window of ours) is up: its hot key is grabbed in the same
# step, and a press before that would type an "e" over the user's selection.
quillbay_icon() { [ -n "$(xdotool search --onlyvisible --class quillbay 2>/dev/null)" ]; }

# The program's card: a mapped top-level window of ours wider than the tray icon.
card_window() {
  local w
  for w in $(xdotool search --onlyvisible --class quillbay 2>/dev/null); do
    [ "$(xwininfo -id "$w" 2>/dev/null | awk '/Width:/ {print $2}')" -gt 40 ] && { echo "$w"; return 0; }
  done
  return 1
}
card_mapped() { card_window >/dev/null; }

# press_until_card [SECONDS]: presses Super+E until the card appears, waiting SECONDS (default 1)
# after each press; the program grabs its key shortly after it starts.
press_until_card() {
  local wait=${1:-1} try
  for try in $(seq 15); do
    xdotool key super+e
    until_true "$wait" card_mapped && return 0
  done
  return 1
}
