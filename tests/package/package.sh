#!/usr/bin/env bash
# package.sh: the Debian package, built as scripts/build-package builds it (from a copy of the
# source in a temporary folder, nothing of a build folder reused), is clean under lintian, its
# AppStream file validates, and it holds every file the install rules produce at Debian's paths.
# Exits 77 (skipped) when the Debian packaging tools are missing.
set -u
here=$(cd "$(dirname "$0")" && pwd)
src=$(cd "$here/../.." && pwd)
for tool in dpkg-buildpackage dh lintian appstreamcli desktop-file-validate; do
  command -v "$tool" >/dev/null || { echo "SKIPPED: $tool is missing (scripts/install-deps test installs it)"; exit 77; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

QUILLBAY_PACKAGE_WORK="$work/build" "$src/scripts/build-package" "$work/out" || { echo "FAIL: the package did not build"; exit 1; }
arch=$(dpkg --print-architecture)
version=$(dpkg-parsechangelog -l "$src/debian/changelog" -S Version)
deb="$work/out/quillbay_${version}_${arch}.deb"
[ -f "$deb" ] || { echo "FAIL: no $(basename "$deb") among $(ls "$work/out")"; exit 1; }

# lintian: no error and no warning that is not overridden with its reason.
# As root (CI) it only says that it would rather not be.
if ! lintian --fail-on error,warning --tag-display-limit 0 "$work/out/quillbay_${version}_${arch}.changes" \
  >"$work/lintian.txt" 2>&1 || grep -q '^[EW]: ' "$work/lintian.txt"; then
  fail "lintian:"$'\n'"$(grep -v 'root privileges' "$work/lintian.txt")"
fi

root="$work/root"
dpkg-deb -x "$deb" "$root"
control() { dpkg-deb -f "$deb" "$1"; }
# The libraries come from dh_shlibdeps; what only some desktops need is recommended.
for dep in libqt6core6 libqt6gui6 libqt6widgets6 libqt6network6 libqt6dbus6 libqt6svg6 libatspi2.0-0 libx11-6; do
  control Depends | grep -q "\b$dep\b" || fail "Depends lacks $dep: $(control Depends)"
done
control Recommends | grep -q '\bat-spi2-core\b' || fail "Recommends lacks at-spi2-core: $(control Recommends)"
control Recommends | grep -q '\bnotification-daemon\b' || fail "Recommends lacks a notification daemon: $(control Recommends)"

# Every file the install rules produced (the build's install manifest) is in the package at the
# same path, a manual page compressed as Debian compresses it.
manifest=$(ls "$work"/build/quillbay-*/obj-*/install_manifest.txt 2>/dev/null | head -n 1)
[ -s "$manifest" ] || fail "the build left no install manifest"
count=0
while read -r path || [ -n "$path" ]; do # the manifest ends without a newline
  count=$((count + 1))
  case "$path" in
    /usr/share/man/*) [ -f "$root$path.gz" ] || [ -f "$root$path" ] || fail "$path (compressed) is not in the package" ;;
    *) [ -f "$root$path" ] || fail "$path is not in the package" ;;
  esac
  case "$path" in
    /usr/bin/* | /usr/share/applications/* | /usr/share/icons/hicolor/*/apps/* | /usr/share/metainfo/* \
      | /usr/share/man/man1/*) ;;
    *) fail "$path is outside the folders Debian puts such files in" ;;
  esac
done <"${manifest:-/dev/null}"

# The places a Debian system looks for each of them.
for path in /usr/bin/quillbay /usr/share/applications/quillbay.desktop \
  /usr/share/metainfo/com.fenlark.quillbay.metainfo.xml /usr/share/man/man1/quillbay.1.gz \
  /usr/share/icons/hicolor/scalable/apps/quillbay.svg /usr/share/icons/hicolor/48x48/apps/quillbay.png \
  /usr/share/icons/hicolor/symbolic/apps/quillbay-symbolic.svg /usr/share/doc/quillbay/copyright \
  /usr/share/doc/quillbay/changelog.Debian.gz; do
  [ -f "$root$path" ] || fail "$path is not in the package"
done
[ -x "$root/usr/bin/quillbay" ] || fail "/usr/bin/quillbay is not executable"
"$root/usr/bin/quillbay" --version | grep -qx "quillbay ${version%-*}" \
  || fail "the packaged program says $("$root/usr/bin/quillbay" --version), the changelog ${version%-*}"
# Nothing beyond what the install rules and debhelper put there.
extra=$( (cd "$root" && find . -type f | sed 's/^\.//' | sort) | while read -r path; do
  case "$path" in /usr/share/doc/quillbay/* | /usr/share/lintian/overrides/quillbay) continue ;; esac
  grep -qxF -e "$path" -e "${path%.gz}" "$manifest" || echo "$path"
done)
[ -z "$extra" ] || fail "the package holds files no install rule made:"$'\n'"$extra"

metainfo="$root/usr/share/metainfo/com.fenlark.quillbay.metainfo.xml"
# --no-net: the suite needs no network, so the homepage and screenshot URLs are not fetched.
appstreamcli validate --pedantic --no-net "$metainfo" >"$work/appstream.txt" 2>&1 \
  || fail "appstreamcli validate --pedantic:"$'\n'"$(cat "$work/appstream.txt")"
# The tree as installed: the desktop entry the metadata launches, and its icons.
appstreamcli validate-tree --pedantic --no-net "$root" >"$work/appstream-tree.txt" 2>&1 \
  || fail "appstreamcli validate-tree --pedantic:"$'\n'"$(cat "$work/appstream-tree.txt")"
launchable=$(sed -n 's:.*<launchable type="desktop-id">\(.*\)</launchable>.*:\1:p' "$metainfo")
[ -f "$root/usr/share/applications/$launchable" ] || fail "the AppStream launchable $launchable is not in the package"
desktop-file-validate "$root/usr/share/applications/quillbay.desktop" || fail "desktop-file-validate"
if [ -f "$root/usr/share/man/man1/quillbay.1.gz" ]; then
  warnings=$(zcat "$root/usr/share/man/man1/quillbay.1.gz" | groff -man -ww -Tutf8 2>&1 >/dev/null)
  [ -z "$warnings" ] || fail "the packaged manual page renders with warnings: $warnings"
fi

echo "package: $count files of the install rules checked; lintian: $(grep -c '^[EWIPX]: ' "$work/lintian.txt") tags shown"
[ "$failures" -eq 0 ]
