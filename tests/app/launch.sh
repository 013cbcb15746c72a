#!/usr/bin/env bash
# The real program's launch on the private desktop of scripts/headless-session --tray: it stays
# up with its icon embedded in the tray, a second copy ends at once with status 0 and leaves the
# first alone, the image modes run while it runs, the self-test names a missing application, and
# --help, --version and a bad option answer on the command line without starting anything.
#   launch.sh   with QUILLBAY naming the program
set -u
: "${QUILLBAY:?}" "${QUILLBAY_SESSION_DIR:?run inside headless-session}"
. "$(dirname "$0")/../../scripts/session-lib.sh" # until_true
work="$QUILLBAY_SESSION_DIR/launch"
mkdir -p "$work"
first=
cleanup() { [ -n "$first" ] && kill -TERM "$first" 2>/dev/null && wait "$first" 2>/dev/null; }
trap cleanup EXIT

fail() { echo "FAIL: $*" >&2; [ -s "$work/first.err" ] && tail -n 20 "$work/first.err" >&2; exit 1; }


owns_name() {
  gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
    --method org.freedesktop.DBus.NameHasOwner com.fenlark.quillbay 2>/dev/null | grep -q true
}
# Our icon window as a child of trayer's panel.
icon_embedded() {
  xwininfo -root -tree 2>/dev/null | awk '
    /\("panel" "trayer"\)/ { inpanel = 1; depth = match($0, /[^ ]/); next }
    inpanel && match($0, /[^ ]/) <= depth { inpanel = 0 }
    inpanel && /\("quillbay" "quillbay"\)/ { found = 1 }
    END { exit found ? 0 : 1 }'
}

# Our top-level windows that are mapped: the open menu is the one that was not there before.
mapped_toplevels() {
  local w
  for w in $(xwininfo -root -tree | grep -oE '^ {5}0x[0-9a-f]+ "quillbay": \("quillbay" "quillbay"\)' | awk '{print $1}'); do
    xwininfo -id "$w" 2>/dev/null | grep -q IsViewable && echo "$w"
  done
}
menu_open() { [ -n "$(comm -13 <(echo "$before" | sort) <(mapped_toplevels | sort))" ]; }

# No instance: the self-test names the missing application and ends with status 1.
QUILLBAY_AUTOTEST=no.such.app timeout 20 "$QUILLBAY" >"$work/missing.out" 2>"$work/missing.err"
status=$?
[ $status -eq 1 ] || fail "self-test without its application ended with $status"
[ "$(cat "$work/missing.out")" = "AUTOTEST нет приложения no.such.app" ] || fail "self-test said: $(cat "$work/missing.out")"
echo "ok: self-test without its application"

# The command line: help and version on stdout with status 0, a bad option a usage on stderr with
# status 2; nothing starts (a started tray program would outlive the time-out).
command_line() { # WHEN
  local status
  for opt in --help --version; do
    QUILLBAY_LANG=en timeout 10 "$QUILLBAY" $opt >"$work/opt.out" 2>"$work/opt.err"
    status=$?
    [ $status -eq 0 ] || fail "$opt $1 ended with $status"
    [ -s "$work/opt.err" ] && fail "$opt $1 wrote on stderr: $(cat "$work/opt.err")"
    case $opt in
      --help) grep -q '^Usage: quillbay' "$work/opt.out" || fail "--help $1 printed: $(head -c 300 "$work/opt.out")" ;;
      --version) grep -qE '^quillbay [0-9]+\.[0-9]+' "$work/opt.out" || fail "--version $1 printed: $(cat "$work/opt.out")" ;;
    esac
  done
  QUILLBAY_LANG=en timeout 10 "$QUILLBAY" --bogus >"$work/opt.out" 2>"$work/opt.err"
  status=$?
  [ $status -eq 2 ] || fail "a bad option $1 ended with $status"
  [ -s "$work/opt.out" ] && fail "a bad option $1 wrote on stdout: $(cat "$work/opt.out")"
  grep -q "unknown option '--bogus'" "$work/opt.err" && grep -q '^Usage: quillbay' "$work/opt.err" \
    || fail "a bad option $1 said: $(cat "$work/opt.err")"
}
command_line "without an instance"
owns_name && fail "the command line started an instance"
echo "ok: --help, --version and a bad option without an instance"

"$QUILLBAY" >"$work/first.out" 2>"$work/first.err" &
first=$!
until_true 10 owns_name || fail "the first instance did not claim its bus name"
until_true 10 icon_embedded || fail "the tray icon was not embedded"
echo "ok: started, icon in the tray"

# A second start opens the running one's menu at the pointer, says so, and ends with status 0.
before=$(mapped_toplevels)
QUILLBAY_LANG=en timeout 10 "$QUILLBAY" >"$work/second.out" 2>&1
status=$?
[ $status -eq 0 ] || fail "the second instance ended with $status"
[ "$(cat "$work/second.out")" = "quillbay: already running; its menu is open at the pointer" ] \
  || fail "the second instance said: $(cat "$work/second.out")"
kill -0 "$first" 2>/dev/null || fail "the first instance is gone"
until_true 10 menu_open || fail "the second instance did not open the running one's menu"
xdotool key Escape
menu_closed() { ! menu_open; }
until_true 10 menu_closed || fail "Escape did not close the menu"
echo "ok: second instance opened the running one's menu and ended with status 0"

command_line "with an instance running"
kill -0 "$first" 2>/dev/null || fail "the first instance is gone after the command line"
echo "ok: --help, --version and a bad option with an instance running"

QUILLBAY_SNAPSHOT="$work/snap" timeout 60 "$QUILLBAY" >"$work/snap.out" 2>"$work/snap.err"
status=$?
[ $status -eq 0 ] || fail "the image mode ended with $status while an instance runs"
for image in in-place loading notch message; do
  [ -s "$work/snap/$image.png" ] || fail "the image mode drew no $image.png"
done
kill -0 "$first" 2>/dev/null || fail "the first instance is gone after the image mode"
echo "ok: image mode while an instance runs"

# Both image modes asked for: only the readme images.
QUILLBAY_README="$work/readme" QUILLBAY_SNAPSHOT="$work/both" timeout 60 "$QUILLBAY" >"$work/both.out" 2>"$work/both.err"
status=$?
[ $status -eq 0 ] || fail "the readme mode ended with $status"
for image in page field notch; do
  [ -s "$work/readme/$image.png" ] || fail "the readme mode drew no $image.png"
done
[ -e "$work/both" ] && fail "the sample images were drawn as well as the readme images"
kill -0 "$first" 2>/dev/null || fail "the first instance is gone after the readme mode"
echo "ok: readme mode wins over the sample images"

# The menu opens from the tray icon, and Ctrl+Q while it is open quits with status 0.
icon=$(xwininfo -root -tree | grep -m1 -E '^ {6,}0x[0-9a-f]+ "quillbay": \("quillbay" "quillbay"\)')
read -r x y < <(echo "$icon" | grep -oE '\+[0-9]+\+[0-9]+$' | tr '+' ' ')
before=$(mapped_toplevels)
xdotool mousemove $((x + 5)) $((y + 5)) click 3
until_true 10 menu_open || fail "the menu did not open from the tray icon"
xdotool key ctrl+q
gone() { ! kill -0 "$first" 2>/dev/null; }
until_true 10 gone || fail "Ctrl+Q in the open menu did not quit"
wait "$first"
status=$?
first=
[ $status -eq 0 ] || fail "Quit ended the program with $status"
echo "ok: Ctrl+Q in the open menu quits with status 0"
