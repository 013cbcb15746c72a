#!/usr/bin/env bash
# The real program on a private desktop where another client holds Super+E: it says so on
# stderr, in one desktop notification (to a stand-in server) and in its menu's header (read over
# the StatusNotifier menu); the key chosen in its hot-key window works at once, is saved, and
# is the key after a restart. With QUILLBAY, HELPER (platform_helper), FIXTURE.
set -u
: "${QUILLBAY:?}" "${HELPER:?}" "${FIXTURE:?}" "${QUILLBAY_SESSION_DIR:?run inside headless-session}"
here=$(cd "$(dirname "$0")" && pwd)
work="$QUILLBAY_SESSION_DIR/hotkey"
mkdir -p "$work"
. "$here/../../scripts/session-lib.sh"
log_file="$XDG_STATE_HOME/Quillbay/Quillbay.log"
conf="$XDG_CONFIG_HOME/fenlark/Quillbay.conf"
fail() {
  echo "FAIL: $*" >&2
  for f in "$work"/*.out "$work"/*.err "$log_file" "$conf"; do [ -s "$f" ] && { echo "--- $f" >&2; tail -n 20 "$f" >&2; }; done
  exit 1
}
has() { grep -q -- "$2" "$1" 2>/dev/null; }

held_grab() {
  mkfifo "$work/grab.in"
  spawn "$work/grab.out" "$work/grab.err" sh -c 'exec "$0" grab 26 64 <"$1"' "$HELPER" "$work/grab.in"
  exec {fd_grab}>"$work/grab.in"
  until_true 10 has "$work/grab.out" GRABBED || fail "the other client could not take Super+E: $(cat "$work/grab.out")"
}
held_watcher() {
  mkfifo "$work/watcher.in"
  spawn "$work/watcher.out" "$work/watcher.err" sh -c 'exec "$0" watcher <"$1"' "$HELPER" "$work/watcher.in"
  exec {fd_watcher}>"$work/watcher.in"
  until_true 10 has "$work/watcher.out" WATCHING || fail "the StatusNotifier watcher did not come up"
}

spawn "$work/notifications.out" "$work/notifications.err" /usr/bin/python3 "$here/notifications.py"
until_true 10 has "$work/notifications.out" READY || fail "the notification stand-in did not come up"
held_watcher
held_grab
mkdir -p "$(dirname "$conf")"
printf '[General]\nnative=en\nsecond=ru\n' >"$conf"

start_quillbay() {

  QUILLBAY_LANG=en spawn "$work/quillbay$1.out" "$work/quillbay$1.err" "$QUILLBAY"
  quillbay_pid=$spawned
}
start_quillbay 1
until_true 10 has "$work/notifications.out" "NOTIFY Quillbay|Super+E is taken by another program|" \
  || fail "no notification that Super+E is taken"
until_true 5 has "$work/quillbay1.err" "Super+E is taken by another program" || fail "nothing said on stderr"
until_true 10 has "$work/watcher.out" "REGISTERED" || fail "the tray item never registered"
item=$(sed -n 's/^REGISTERED \(.*\)$/\1/p' "$work/watcher.out" | tail -n 1)
item=${item%%/*}

layout() {
  gdbus call --session --timeout 2 --dest "$item" --object-path /MenuBar --method com.canonical.dbusmenu.AboutToShow 0 >/dev/null
  gdbus call --session --timeout 2 --dest "$item" --object-path /MenuBar --method com.canonical.dbusmenu.GetLayout 0 -- -1 '["label"]'
}
header_says() { layout | grep -q "'label': <'$1'>"; }
until_true 5 header_says "Super+E is taken by another program — choose another" || fail "the menu's header does not say the key is taken: $(layout)"
[ "$(grep -c '^NOTIFY' "$work/notifications.out")" = 1 ] || fail "more than one notification"

# The hot-key window, from its menu item; the new key pressed there.
id=$(layout | grep -o "([0-9]*, {[^}]*'label': <'Hot Key: Super+E…'>" | grep -o '^([0-9]*' | tr -d '(')
[ -n "$id" ] || fail "no Hot Key item in the menu: $(layout)"
gdbus call --session --timeout 2 --dest "$item" --object-path /MenuBar --method com.canonical.dbusmenu.Event \
  "$id" clicked '<int32 0>' 0 >/dev/null || fail "the Hot Key item could not be chosen"
window=$(timeout 10 xdotool search --sync --onlyvisible --name "Quillbay Hot Key" | head -n 1)
[ -n "$window" ] || fail "the hot-key window did not open"
xdotool windowactivate --sync "$window" 2>/dev/null
xdotool key --window "$window" ctrl+alt+t
saved() { grep -qx 'hotKey=Ctrl+Alt+T' "$conf"; }
until_true 5 saved || fail "Ctrl+Alt+T was not saved"
until_true 5 header_says "Select text and press Ctrl+Alt+T" || fail "the header does not name the new key: $(layout)"

# The new key works at once, over a window with selected text.
start_fixture "$FIXTURE" "$work" --focus readonly --text "Я купил айфон" --select all || fail "the GTK window did not come up"
pressed() { [ "$(grep -c "Ctrl+Alt+T app=Textfixture" "$log_file" 2>/dev/null)" -ge "$1" ]; }
press_new() { xdotool key ctrl+alt+t; until_true 2 pressed "$1"; }
until_true 10 press_new 1 || fail "Ctrl+Alt+T did nothing"

# And after a restart.
kill -TERM "$quillbay_pid"; wait "$quillbay_pid" 2>/dev/null
start_quillbay 2
until_true 10 press_new 2 || fail "Ctrl+Alt+T did nothing after a restart"
has "$work/quillbay2.err" "is taken" && fail "the saved key was taken after the restart"
[ "$(grep -c '^NOTIFY' "$work/notifications.out")" = 1 ] || fail "a notification after the restart, where nothing is taken"
echo "ok: Super+E taken: said on stderr, in one notification and the menu's header; Ctrl+Alt+T chosen in the window works at once and after a restart"
