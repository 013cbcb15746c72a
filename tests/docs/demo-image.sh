#!/usr/bin/env bash
# demo-image.sh BUILD_DIR PICTURE: the README's picture is what the demo makes with the current
# code. The demo's screenshots are deterministic (a fixed window, text and answer on a private X
# server, the card's entrance over before the shot), so the comparison is pixel for pixel.
set -u
build=$1 picture=$2
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$here/../../scripts/demo" "$build" "$work/demo.png" >"$work/demo.log" 2>&1 \
  || { cat "$work/demo.log"; echo "FAIL: the demo did not run"; exit 1; }
regenerate="./run demo ${picture#"$(cd "$here/../.." && pwd)/"} regenerates it"
[ -f "$picture" ] || { echo "FAIL: $picture is missing; $regenerate"; exit 1; }
size() { identify -format '%wx%h' "$1"; }
if [ "$(size "$picture")" != "$(size "$work/demo.png")" ]; then
  echo "FAIL: $picture is $(size "$picture"), the demo now makes $(size "$work/demo.png"); $regenerate"
  exit 1
fi
different=$(compare -metric AE "$picture" "$work/demo.png" null: 2>&1) || true
if [ "$different" != 0 ]; then
  echo "FAIL: $different pixels of $picture differ from what the demo now makes; $regenerate"
  exit 1
fi
echo "$picture is what the demo makes"
