#!/usr/bin/env bash
# One case of the real program replacing the user's own text in a real editor, on the private
# desktop of scripts/headless-session, with the HTTPS stand-in as the translation endpoints.
# The document is read back over AT-SPI (doctext.py), independently of the program.
#   replace.sh CASE      with QUILLBAY and ENDPOINTS naming the programs
set -u
case_name=${1:?case}
: "${QUILLBAY:?}" "${ENDPOINTS:?}" "${QUILLBAY_SESSION_DIR:?run inside headless-session}"

here=$(cd "$(dirname "$0")" && pwd)
work="$QUILLBAY_SESSION_DIR/replace"
mkdir -p "$work"
. "$here/../../../scripts/session-lib.sh"
log_file="$XDG_STATE_HOME/Quillbay/Quillbay.log"

fail() {
  echo "FAIL [$case_name]: $*" >&2
  for f in "$work"/*.out "$work"/*.err "$log_file" "$work/doc.json"; do
    [ -s "$f" ] && { echo "--- $f" >&2; tail -n 20 "$f" >&2; }
  done
  exit 1
}
pass() { echo "ok [$case_name]: $*"; }
need() { command -v "$1" >/dev/null || { echo "SKIP [$case_name]: $1 is not installed"; exit 77; }; }
log_has() { grep -q -- "$1" "$log_file" 2>/dev/null; }

# editor NAME CLASS ARGS...: starts it and waits until its window (of WM_CLASS matching CLASS)
# is the active one; $app_pid is the window's process (soffice is a script that starts another).
editor() {
  local name=$1 class=$2; shift 2
  spawn "$work/$name.out" "$work/$name.err" "$@"
  _window() { app_window=$(xdotool search --onlyvisible --class "$class" 2>/dev/null | tail -n 1); [ -n "$app_window" ]; }
  until_true 60 _window || fail "$name has no window"
  app_pid=$(xdotool getwindowpid "$app_window" 2>/dev/null)
  [ -n "$app_pid" ] || fail "$name's window names no process"
  xdotool windowactivate "$app_window" >/dev/null 2>&1
  _active() { [ "$(xdotool getactivewindow 2>/dev/null)" = "$app_window" ]; }
  until_true 10 _active || fail "$name did not become active"
}
# document_has TEXT: the document, read over AT-SPI, holds TEXT.
document() { /usr/bin/python3 "$here/doctext.py" "$app_pid" >"$work/doc.json" 2>/dev/null; }
document_has() { document && grep -qF -- "$1" "$work/doc.json"; }

start_quillbay() {
  start_endpoints "$ENDPOINTS" "$work" || fail "the stand-in did not start"
  write_settings "$work" en ru
  QUILLBAY_LANG=en spawn "$work/quillbay.out" "$work/quillbay.err" "$QUILLBAY"
  until_true 15 quillbay_icon || fail "the program's tray icon did not appear"
}

# select KEYS...: presses them, then waits until the editor's selection shows in PRIMARY.
select_with() {
  local want=$1; shift
  xdotool key "$@"
  _selected() { [ "$(xclip -o -selection primary 2>/dev/null)" = "$want" ]; }
  until_true 10 _selected || fail "the selection is not \"$want\" (PRIMARY: $(xclip -o -selection primary 2>/dev/null | head -c 80))"
}

# Super+E, then: the request logged as made from an editable field.
press() {
  xdotool key super+e
  _logged() { log_has 'translated en→ru'; }
  until_true 15 _logged || fail "no translation logged"
}

case "$case_name" in
gtk4-editor)
  need gnome-text-editor
  printf 'Good morning\nThe second line stays\n' >"$work/note.txt"
  start_quillbay
  editor gnome-text-editor gnome-text-editor gnome-text-editor --standalone --ignore-session "$work/note.txt"
  _loaded() { document_has 'The second line stays'; }
  until_true 30 _loaded || fail "the note is not on the accessibility bus"
  select_with "Good morning" ctrl+Home shift+End
  press
  log_has 'editable=true rect=true' || fail "the read was not of an editable field with its rectangle"
  _replaced() { document_has '[ru] Good morning' && document_has 'The second line stays'; }
  until_true 10 _replaced || fail "the line was not replaced: $(cat "$work/doc.json")"
  grep -qF '"Good morning\n' "$work/doc.json" && fail "the original line is still there"
  log_has 'replace=true' || fail "replace=true not logged"
  pass "the selected line replaced, the other kept: $(cat "$work/doc.json")"
  ;;
kate-editor)
  # Kate marks the current item of its document list focused as well as its editor: the editor is
  # found, its line replaced and the document saved as replaced.
  need kate
  printf 'Good morning\nThe second line stays\n' >"$work/note.txt"
  start_quillbay
  QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 editor kate kate kate -n "$work/note.txt"
  _loaded() { document_has 'The second line stays'; }
  until_true 30 _loaded || fail "the note is not on the accessibility bus"
  # Kate takes keys a moment after its window shows.
  _line() { xdotool key ctrl+Home shift+End; /usr/bin/python3 "$here/doctext.py" "$app_pid" --selections 2>/dev/null | grep -qF '["Good morning"]'; }
  until_true 20 _line || fail "the line is not selected: $(/usr/bin/python3 "$here/doctext.py" "$app_pid" --selections)"
  press
  log_has 'editable=true rect=true' || fail "the read was not of an editable field with its rectangle: $(grep 'focused=' "$log_file" | tail -n 2)"
  _replaced() { document_has '[ru] Good morning'; }
  until_true 10 _replaced || fail "the line was not replaced: $(cat "$work/doc.json")"
  xdotool key ctrl+s
  _saved() { [ "$(cat "$work/note.txt")" = "$(printf '[ru] Good morning\nThe second line stays')" ]; }
  until_true 10 _saved || fail "the saved note is not the replaced one: $(cat "$work/note.txt")"
  pass "the line replaced and saved: $(grep -o 'focused=[^ ]*' "$log_file" | tail -n 1)"
  ;;
falkon-input)
  # QtWebEngine puts one object character in PRIMARY for a selected input: that is no text, the
  # copy chord reads the input's own words.
  need falkon
  start_quillbay
  QTWEBENGINE_DISABLE_SANDBOX=1 QTWEBENGINE_CHROMIUM_FLAGS="--force-renderer-accessibility --no-sandbox" \
    QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 editor falkon falkon falkon --private-browsing --no-extensions "file://$here/form.html"
  _titled() { xdotool getwindowname "$app_window" 2>/dev/null | grep -q 'Quill form'; }
  until_true 30 _titled || fail "the page did not load: $(xdotool getwindowname "$app_window")"
  _field() { xdotool mousemove --window "$app_window" 100 120 click 1 key ctrl+a; [ -n "$(timeout 2 xclip -o -selection primary 2>/dev/null)" ]; }
  until_true 20 _field || fail "the field's text is not selected"
  press
  grep -q '"q":"Good morning"' "$work/requests.jsonl" || fail "the field's words were not sent: $(grep -o '"q":"[^"]*"' "$work/requests.jsonl")"
  [ "$(grep -c '"endpoint"' "$work/requests.jsonl")" = 1 ] || fail "more than one request: $(grep -o '"q":"[^"]*"' "$work/requests.jsonl")"
  pass "the field's words sent: $(grep 'Super+E app=' "$log_file" | tail -n 1)"
  ;;
writer-paragraph|writer-from-the-top)
  need soffice
  printf 'Opening line of the letter.\nGood morning to you.\nThe last paragraph stays.\n' >"$work/letter.txt"
  start_quillbay
  editor soffice libreoffice soffice --writer --norestore --nologo "-env:UserInstallation=file://$work/profile" "$work/letter.txt"
  _loaded() { document_has 'The last paragraph stays.'; }
  until_true 60 _loaded || fail "the letter is not on the accessibility bus"
  if [ "$case_name" = writer-paragraph ]; then
    # Words inside one paragraph: they are replaced, the rest of the letter stays.
    select_with "morning to " ctrl+Home Down ctrl+Right shift+ctrl+Right shift+ctrl+Right
    press
    _replaced() { document_has 'Good [ru] morning to'; }
    until_true 10 _replaced || fail "the paragraph was not replaced: $(cat "$work/doc.json")"
    document_has 'Opening line of the letter.' && document_has 'The last paragraph stays.' \
      || fail "another paragraph changed: $(cat "$work/doc.json")"
    log_has 'replace=true' || fail "replace=true not logged"
    pass "the words replaced, the other paragraphs kept: $(cat "$work/doc.json")"
  else
    # From the top of the document: the read cannot be sure it holds all of it, so nothing is
    # replaced and the card shows the translation.
    select_with "$(printf 'Opening line of the letter.\nGood morning to you.')" ctrl+Home shift+Down shift+End
    press
    # The card: a mapped window of ours wider than the tray icon.
    _card() {
      local w
      for w in $(xdotool search --onlyvisible --class quillbay 2>/dev/null); do
        [ "$(xwininfo -id "$w" 2>/dev/null | awk '/Width:/ {print $2}')" -gt 40 ] && return 0
      done
      return 1
    }
    until_true 10 _card || fail "no card with the translation"
    log_has 'replace=false' || fail "replace=false not logged"
    document || fail "the letter cannot be read back"
    grep -qF '[ru]' "$work/doc.json" && fail "the letter was changed: $(cat "$work/doc.json")"
    document_has 'Opening line of the letter.' && document_has 'Good morning to you.' || fail "the letter lost text: $(cat "$work/doc.json")"
    pass "nothing replaced, the card shows the translation"
  fi
  ;;
*) echo "unknown case $case_name" >&2; exit 2 ;;
esac
