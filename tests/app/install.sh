#!/usr/bin/env bash
# What `cmake --install` puts on a machine: the program, a menu entry that validates (with its
# Russian generic name), and the application icon in colour, scalable and at every usual size,
# beside the tray's symbolic icon.
#   install.sh BUILD_DIR
set -u
build=${1:?usage: install.sh BUILD_DIR}
prefix=$(mktemp -d "${TMPDIR:-/tmp}/quillbay-install.XXXXXX")
trap 'rm -rf "$prefix"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$prefix" >"$prefix.log" 2>&1 || { cat "$prefix.log" >&2; rm -f "$prefix.log"; fail "cmake --install failed"; }
rm -f "$prefix.log"
[ -x "$prefix/bin/quillbay" ] || fail "no bin/quillbay"

desktop="$prefix/share/applications/quillbay.desktop"
[ -f "$desktop" ] || fail "no menu entry"
desktop-file-validate "$desktop" || fail "the menu entry does not validate"
grep -qx 'GenericName=.\+' "$desktop" || fail "no GenericName"
grep -qx 'GenericName\[ru\]=.\+' "$desktop" || fail "no Russian GenericName"
grep -qx 'Icon=quillbay' "$desktop" || fail "the entry names another icon"

icons="$prefix/share/icons/hicolor"
[ -s "$icons/scalable/apps/quillbay.svg" ] || fail "no scalable application icon"
[ -s "$icons/symbolic/apps/quillbay-symbolic.svg" ] || fail "no symbolic tray icon"
for n in 16 22 24 32 48 64 128 256 512; do
  png="$icons/${n}x${n}/apps/quillbay.png"
  [ -s "$png" ] || fail "no ${n}x${n} icon"
  size=$(identify -format '%wx%h' "$png") || fail "${n}x${n} icon unreadable"
  [ "$size" = "${n}x${n}" ] || fail "the ${n}x${n} icon is $size"
  # Full colour: strongly saturated pixels, not a one-colour outline.
  saturation=$(convert "$png" -alpha off -colorspace HSL -channel G -separate -format '%[fx:maxima]' info:)
  awk -v s="$saturation" 'BEGIN { exit !(s > 0.5) }' || fail "the ${n}x${n} icon has no colour (saturation $saturation)"
done
# The README's uninstall step removes every file the install put in place.
manifest="$build/install_manifest.txt"
[ -s "$manifest" ] || fail "the install wrote no $manifest"
xargs -rd '\n' rm -f -- <"$manifest" || fail "the uninstall step failed"
left=$(find "$prefix" -type f -o -type l)
[ -z "$left" ] || fail "the uninstall step left files behind: $left"
echo "ok: program, menu entry and icons installed, and all removed again"
