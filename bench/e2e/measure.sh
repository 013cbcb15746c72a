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
. "$root/scripts/session-lib.sh"
latency_src=${LATENCY_SRC:-$root/../shared/tools/latency/latency.c}
cc -O2 "$latency_src" -lX11 -lXtst -o "$work/latency" || { echo "cannot build the latency meter from $latency_src" >&2; exit 1; }
endpoints=$(find "$build" -name quillbay-endpoints -type f -perm -u+x | head -n 1)

start_endpoints "$endpoints" "$work" || exit 1
write_settings "$work" en ru
start_fixture "$root/tests/support/gtk/textfixture.py" "$work" --focus readonly \
  --text "Я купил айфон в эпсторе" --select all || exit 1

# Start → tray icon embedded (trayer runs in this session).
t0=$(date +%s.%N)
spawn /dev/null /dev/null "$build/quillbay"
qpid=$spawned
icon() { xwininfo -root -tree 2>/dev/null | grep -qi '"quillbay"'; }
until_true 10 icon
t1=$(date +%s.%N)
echo "start → tray icon: $(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.1f", (b - a) * 1000 }') ms (polled every 20 ms)"
sleep 2
rss() { awk '/VmRSS/ {print $2 / 1024 " MB"}' "/proc/$qpid/status"; }
echo "idle RSS: $(rss)"
cpu() { awk '{print $14 + $15}' "/proc/$qpid/stat"; }
c0=$(cpu); sleep 30; c1=$(cpu)
echo "CPU over 30 idle seconds: $((c1 - c0)) ticks ($(getconf CLK_TCK)/s)"
"$work/latency" --keys super+e --runs 15 --warmup 1 --settle 300 --dismiss Escape --class quillbay \
  --request-log "$work/requests.jsonl"
echo "RSS after cards: $(rss)"
