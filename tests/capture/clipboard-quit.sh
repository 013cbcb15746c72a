#!/usr/bin/env bash
# The real program pastes a translation over a selection with a desktop clipboard manager running
# (xfsettingsd), puts the user's clipboard back, and quits: the manager then serves the user's
# clipboard byte for byte, a 2 MB image included (too large to hand over in one piece).
#   clipboard-quit.sh      with QUILLBAY, ENDPOINTS, FIXTURE and RAW_OWNER naming the programs
set -u
: "${QUILLBAY:?}" "${ENDPOINTS:?}" "${FIXTURE:?}" "${RAW_OWNER:?}" "${QUILLBAY_SESSION_DIR:?run inside headless-session}"
work="$QUILLBAY_SESSION_DIR/clipboard-quit"
mkdir -p "$work"
. "$(dirname "$0")/../../scripts/session-lib.sh"

fail() {
  echo "FAIL: $*" >&2
  for f in "$work"/*.out "$work"/*.err; do [ -s "$f" ] && { echo "--- $f" >&2; tail -n 20 "$f" >&2; }; done
  exit 1
}

start_endpoints "$ENDPOINTS" "$work" || fail "the stand-in did not start"
write_settings "$work" en ru
spawn "$work/manager.out" "$work/manager.err" xfsettingsd --disable-wm-check --replace
manager_up() { "$RAW_OWNER" --owned CLIPBOARD_MANAGER; }
until_true 15 manager_up || fail "no clipboard manager"

head -c 2000000 /dev/urandom >"$work/image.png"
printf 'users own text' >"$work/text"
printf 'file:///tmp/\xc3\xbcber.txt\r\n' >"$work/uris"
spawn "$work/owner.out" "$work/owner.err" "$RAW_OWNER" --target image/png "$work/image.png" \
  --target UTF8_STRING "$work/text" --target text/uri-list "$work/uris"
owner_ready() { grep -q '^READY' "$work/owner.out"; }
until_true 10 owner_ready || fail "the user's clipboard owner did not start"

start_fixture "$FIXTURE" "$work" --focus entry --text "Good morning" --select all || fail "no GTK window"
QUILLBAY_AUTOTEST=Textfixture QUILLBAY_LANG=en timeout 30 "$QUILLBAY" >"$work/autotest.out" 2>"$work/autotest.err"
status=$?
[ "$status" = 0 ] || fail "self-test status $status"
grep -q '^LOST' "$work/owner.out" || fail "the program never took the clipboard to paste"
replaced() { tail -n 1 "$work/fixture.out" | grep -q '^TEXT' && ! tail -n 1 "$work/fixture.out" | grep -q '"Good morning"'; }
until_true 5 replaced || fail "the entry was not replaced"

# The program has exited: whatever serves CLIPBOARD now is the manager.
owned() { "$RAW_OWNER" --owned CLIPBOARD; }
until_true 5 owned || fail "nobody serves the clipboard after the program quit"
for t in image/png:image.png UTF8_STRING:text text/uri-list:uris; do
  timeout 10 "$RAW_OWNER" --read "${t%%:*}" >"$work/back" || fail "${t%%:*} cannot be read after the program quit"
  cmp -s "$work/back" "$work/${t#*:}" || fail "${t%%:*} differs after the program quit ($(stat -c %s "$work/back") bytes)"
done
echo "ok: the clipboard manager serves the user's clipboard after the program quit"
