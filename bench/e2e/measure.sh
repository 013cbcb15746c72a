#!/usr/bin/env bash
# measure.sh BUILD_DIR [OTHER_BUILD_DIR]: whole-process figures of the real program on a private
# desktop, run on demand (not part of ./test), with the shared latency meter:
#   warm         hot key → card mapped / → request at the stand-in, GTK text view as the source
#   first press  the same for the first press after each start
#   4800 chars   a 4800-character selection in a GTK text view
#   PRIMARY      a source without accessibility (GTK with its bridge off), read over PRIMARY
#   RSS          resident memory idle and after 20 cards (and its proportional share); start → tray
#                icon; CPU while idle
# Each row is the median of batch medians, with the range of the batches. With a second build,
# the batches alternate between the two on one desktop: these machines are shared and noisy, so
# compare builds that way, never against an old figure.
#   BATCHES=5 (batches per build), RUNS=15 (presses per batch), STARTS=5 (first presses per batch),
#   ROWS="warm first long primary" (the press rows measured; RSS comes with warm), IDLE=1 (0 skips
#   the start and idle-CPU figures)
set -u
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
builds=()
for b in "${@:?usage: measure.sh BUILD_DIR [OTHER_BUILD_DIR]}"; do builds+=("$(cd "$b" && pwd)") || exit 2; done
if [ -z "${QUILLBAY_SESSION_DIR:-}" ]; then
  exec "$root/scripts/headless-session" --tray -- "$0" "${builds[@]}"
fi
batches=${BATCHES:-5} runs=${RUNS:-15} starts=${STARTS:-5} rows=" ${ROWS:-warm first long primary} "
wants() { [[ $rows == *" $1 "* ]]; }
work="$QUILLBAY_SESSION_DIR/measure"
mkdir -p "$work"
. "$root/scripts/session-lib.sh"
latency_src=${LATENCY_SRC:-$root/../shared/tools/latency/latency.c}
[ -f "$latency_src" ] || latency_src=/work/shared/tools/latency/latency.c
cc -O2 "$latency_src" -lX11 -lXtst -o "$work/latency" || { echo "cannot build the latency meter from $latency_src" >&2; exit 1; }
endpoints=$(find "${builds[0]}" -name quillbay-endpoints -type f -perm -u+x | head -n 1)

start_endpoints "$endpoints" "$work" || exit 1
write_settings "$work" en ru
sample="Я купил айфон в эпсторе"
long=$(python3 -c 'import sys; s = "Съешь же ещё этих мягких французских булок, да выпей чаю. "; print((s * 100)[:4800])')

# One source window at a time; its pid in $fixture_pid.
fixture_pid=
source_window() {
  [ -n "$fixture_pid" ] && { kill -TERM "$fixture_pid" 2>/dev/null; wait "$fixture_pid" 2>/dev/null; }
  : >"$work/fixture.out"
  start_fixture "$root/tests/support/gtk/textfixture.py" "$work" "$@" || { echo "the source window did not start" >&2; exit 1; }
  fixture_pid=$spawned
}

# Quillbay of one build, up with its tray icon; its pid in $qpid.
qpid=
icon() { xwininfo -root -tree 2>/dev/null | grep -qi '"quillbay"'; }
start_quillbay() {
  stop_quillbay
  spawn "$work/quillbay.out" "$work/quillbay.err" "$1/quillbay"
  qpid=$spawned
  until_true 10 icon || { echo "no tray icon from $1/quillbay" >&2; exit 1; }
}
stop_quillbay() {
  [ -n "$qpid" ] || return 0
  kill -TERM "$qpid" 2>/dev/null; wait "$qpid" 2>/dev/null; qpid=
  _gone() { ! icon; }
  until_true 5 _gone
}
rss() { awk '/VmRSS/ {printf "%.1f", $2 / 1024}' "/proc/$qpid/status"; }
# Resident pages shared with other processes counted by their share: the libraries' part.
pss() { awk '/^Pss:/ {printf "%.1f", $2 / 1024}' "/proc/$qpid/smaps_rollup"; }

# latency N WARMUP: prints "MAP REQ" (medians in ms), or nothing when a run missed.
latency() {
  local out
  out=$("$work/latency" --keys super+e --runs "$1" --warmup "$2" --settle 300 --dismiss Escape \
    --class quillbay --request-log "$work/requests.jsonl" 2>/dev/null | tail -n 1)
  sed -n 's/.*mapped median \([0-9.]*\) ms.*request median \([0-9.]*\) ms.*/\1 \2/p' <<<"$out"
}

# Results: one line "BUILD ROW MAP REQ" per batch in $work/results.
: >"$work/results"
record() { echo "$1 $2 $3" >>"$work/results"; }

batch() {
  local b=$1 i figures maps=() reqs=()
  source_window --focus readonly --text "$sample" --select all
  if wants warm; then
    start_quillbay "$b"
    record "$b" idle-rss "$(rss) -"
    figures=$(latency "$runs" 5); [ -n "$figures" ] && record "$b" warm "$figures"
    record "$b" rss-20 "$(rss) -"
    record "$b" pss-20 "$(pss) -"
  fi
  for ((i = 0; i < starts; i++)); do
    wants first || break
    start_quillbay "$b"
    sleep 1 # the program settles after its icon is up: this row is about the first press, not the start
    figures=$(latency 1 0); [ -n "$figures" ] && record "$b" first "$figures"
  done
  if wants long; then
    source_window --focus readonly --text "$long" --select all
    start_quillbay "$b"
    figures=$(latency "$runs" 1); [ -n "$figures" ] && record "$b" long "$figures"
  fi
  if wants primary; then
    NO_AT_BRIDGE=1 source_window --focus readonly --text "$sample" --select all
    [ -n "$qpid" ] || start_quillbay "$b"
    figures=$(latency "$runs" 1); [ -n "$figures" ] && record "$b" primary "$figures"
  fi
  stop_quillbay
}

# Start → tray icon and idle CPU, once per build.
source_window --focus readonly --text "$sample" --select all
for b in "${builds[@]}"; do
  [ "${IDLE:-1}" = 0 ] && break
  t0=$(date +%s.%N); start_quillbay "$b"; t1=$(date +%s.%N)
  echo "$b: start → tray icon $(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.1f", (b - a) * 1000 }') ms (polled every 20 ms)"
  sleep 2
  c0=$(awk '{print $14 + $15}' "/proc/$qpid/stat"); sleep 30; c1=$(awk '{print $14 + $15}' "/proc/$qpid/stat")
  echo "$b: CPU over 30 idle seconds: $((c1 - c0)) ticks ($(getconf CLK_TCK)/s)"
done

for ((n = 0; n < batches; n++)); do
  for b in "${builds[@]}"; do batch "$b"; done
done

# Each row: the median of the batch medians (the first press: of every start), with the range.
python3 - "$work/results" "${builds[@]}" <<'EOF'
import statistics, sys
rows = [("warm", "warm"), ("first", "first press"), ("long", "4800 chars"), ("primary", "PRIMARY"),
        ("idle-rss", "idle RSS MB"), ("rss-20", "RSS after 20 cards MB"), ("pss-20", "PSS after 20 cards MB")]
data = {}
for line in open(sys.argv[1]):
    b, row, m, r = line.split()
    data.setdefault((b, row), []).append((float(m), None if r == "-" else float(r)))
def fig(values):
    return f"{statistics.median(values):.1f} [{min(values):.1f}–{max(values):.1f}]"
for b in sys.argv[2:]:
    print(b)
    for key, name in rows:
        got = data.get((b, key), [])
        if not got:
            print(f"  {name:24} no complete batch")
        elif got[0][1] is None:
            print(f"  {name:24} {fig([m for m, _ in got])}")
        else:
            print(f"  {name:24} → mapped {fig([m for m, _ in got])} ms, → request {fig([r for _, r in got])} ms, n={len(got)}")
EOF
