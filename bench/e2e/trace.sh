#!/usr/bin/env bash
# trace.sh BUILD_DIR [OUT_DIR]: where a press's time goes, on a private desktop like measure.sh's.
# Starts the program under `strace -f -tt -T`, lets it settle, presses once (the first press after
# start) and then five times more (warm), and leaves the traces and the meter's lines in OUT_DIR
# (default: a folder in /tmp). Read it with the meter's times beside it: the first press begins at
# the key's arrival on the X connection and ends at the request's write on the stand-in's socket.
set -u
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=$(cd "${1:?usage: trace.sh BUILD_DIR [OUT_DIR]}" && pwd) || exit 2
out=${2:-$(mktemp -d /tmp/quillbay-trace.XXXXXX)}
mkdir -p "$out"; out=$(cd "$out" && pwd)
if [ -z "${QUILLBAY_SESSION_DIR:-}" ]; then
  exec "$root/scripts/headless-session" --tray -- "$0" "$build" "$out"
fi
command -v strace >/dev/null || { echo "strace is not installed" >&2; exit 1; }
work="$QUILLBAY_SESSION_DIR/trace"
mkdir -p "$work"
. "$root/scripts/session-lib.sh"
latency_src=${LATENCY_SRC:-$root/../shared/tools/latency/latency.c}
[ -f "$latency_src" ] || latency_src=/work/shared/tools/latency/latency.c
cc -O2 "$latency_src" -lX11 -lXtst -o "$work/latency" || exit 1
start_endpoints "$(find "$build" -name quillbay-endpoints -type f -perm -u+x | head -n 1)" "$work" || exit 1
write_settings "$work" en ru
start_fixture "$root/tests/support/gtk/textfixture.py" "$work" --focus readonly --text "Я купил айфон в эпсторе" --select all || exit 1
spawn "$out/quillbay.out" "$out/quillbay.err" strace -f -tt -T -o "$out/strace" "$build/quillbay"
icon() { xwininfo -root -tree 2>/dev/null | grep -qi '"quillbay"'; }
until_true 20 icon || { echo "no tray icon" >&2; exit 1; }
sleep 2
"$work/latency" --keys super+e --runs 1 --warmup 0 --settle 300 --dismiss Escape --class quillbay \
  --request-log "$work/requests.jsonl" >"$out/first.txt" 2>&1
"$work/latency" --keys super+e --runs 5 --warmup 1 --settle 300 --dismiss Escape --class quillbay \
  --request-log "$work/requests.jsonl" >"$out/warm.txt" 2>&1
cp "$work/requests.jsonl" "$out/"
echo "$out"
