#!/usr/bin/env bash
# measure.sh BUILD_DIR: whole-process figures of the real program on a private desktop, run on
# demand (not part of ./test): hot key → card mapped and → request at the stand-in (with the
# shared latency meter), start → tray icon, resident memory idle and after cards, CPU time
# while idle. Medians vary a lot on shared machines: compare builds in alternating batches.
set -u
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=$(cd "${1:?usage: measure.sh BUILD_DIR}" && pwd)
if [ -z "${QUILLBAY_SESSION_DIR:-}" ]; then
  exec "$root/scripts/headless-session" --tray -- "$0" "$build"
fi
work="$QUILLBAY_SESSION_DIR/measure"
mkdir -p "$work"
pids=()
cleanup() {
  local i
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill -TERM "${pids[i]}" 2>/dev/null; done
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do wait "${pids[i]}" 2>/dev/null; done
}
trap cleanup EXIT
until_true() {
  local deadline=$((SECONDS + $1)); shift
  until "$@"; do [ $SECONDS -lt $deadline ] || return 1; sleep 0.01; done
}
latency_src=${LATENCY_SRC:-$root/../shared/tools/latency/latency.c}
cc -O2 "$latency_src" -lX11 -lXtst -o "$work/latency" || { echo "cannot build the latency meter from $latency_src" >&2; exit 1; }
endpoints=$(find "$build" -name quillbay-endpoints -type f -perm -u+x | head -n 1)

echo '{}' >"$work/control.json"
"$endpoints" --port 0 --certs "$work/certs" --ready-file "$work/port" --log "$work/requests.jsonl" \
  --control "$work/control.json" >/dev/null 2>&1 &
pids+=($!)
has_port() { [ -s "$work/port" ]; }
until_true 15 has_port || exit 1
port=$(cat "$work/port")
mkdir -p "$XDG_CONFIG_HOME/fenlark"
printf '[General]\nnative=en\nsecond=ru\ngtxHost=127.0.0.1:%s\ndictHost=127.0.0.1:%s\ncaFile=%s\n' \
  "$port" "$port" "$work/certs/ca.pem" >"$XDG_CONFIG_HOME/fenlark/Quillbay.conf"

/usr/bin/python3 "$root/tests/support/gtk/textfixture.py" --focus readonly --text "Я купил айфон в эпсторе" \
  --select all >"$work/fixture.out" 2>&1 &
pids+=($!)
ready() { grep -q '^READY' "$work/fixture.out"; }
until_true 20 ready || exit 1

# Start → tray icon embedded (trayer runs in this session).
t0=$(date +%s.%N)
"$build/quillbay" >/dev/null 2>&1 &
qpid=$!
pids+=($qpid)
icon() { xwininfo -root -tree 2>/dev/null | grep -qi '"quillbay"'; }
until_true 10 icon
t1=$(date +%s.%N)
echo "start → tray icon: $(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.1f", (b - a) * 1000 }') ms (polled every 10 ms)"
sleep 2
rss() { awk '/VmRSS/ {print $2 / 1024 " MB"}' "/proc/$qpid/status"; }
echo "idle RSS: $(rss)"
cpu() { awk '{print $14 + $15}' "/proc/$qpid/stat"; }
c0=$(cpu); sleep 30; c1=$(cpu)
echo "CPU over 30 idle seconds: $((c1 - c0)) ticks ($(getconf CLK_TCK)/s)"
"$work/latency" --keys super+e --runs 15 --warmup 1 --settle 300 --dismiss Escape --class quillbay \
  --request-log "$work/requests.jsonl"
echo "RSS after cards: $(rss)"
