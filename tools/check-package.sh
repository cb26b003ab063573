#!/usr/bin/env bash
# Checks the Debian package in BUILD without installing it on this machine:
# Debian's package checker, its control fields, its files, the desktop entry
# and AppStream metadata, and that the programs unpacked into a throwaway
# root start and report the project's version.
set -euo pipefail
build=${1:-build}
root=$(cd "$(dirname "$0")/.." && pwd)
version=$(sed -n 's/^project(KdrToLas VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
deb=$build/kdrtolas_${version}_amd64.deb
[ -f "$deb" ] || { echo "check-package: $deb is missing" >&2; exit 1; }

fail() { echo "check-package: $*" >&2; exit 1; }
field() { dpkg-deb --field "$deb" "$1"; }

[ "$(field Package)" = kdrtolas ] || fail "package name is '$(field Package)'"
[ "$(field Version)" = "$version" ] || fail "version is '$(field Version)', not $version"
[ "$(field Architecture)" = amd64 ] || fail "architecture is '$(field Architecture)'"
depends=$(field Depends)
# The font is the one the --preview pictures' text is drawn with.
for lib in 'libqt[56]core[56]a?' 'libqt[56]widgets[56]' 'libc6' 'libstdc\+\+6' 'fonts-dejavu-core'; do
  grep -Eq "(^|[ ,|])$lib( |,|$)" <<<"$depends" || fail "Depends lacks $lib: $depends"
done

# Errors and warnings fail; informational tags are printed only.
lintian --fail-on error,warning --display-info "$deb" || fail "lintian rejects $deb"

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
dpkg -x "$deb" "$tmp"
metainfo=usr/share/metainfo/example.c_seed_135f8acb.kdrtolas.metainfo.xml
for f in usr/bin/kdrtolas usr/bin/kdrtolas-cli usr/bin/kdr-synth \
         usr/share/applications/kdrtolas.desktop usr/share/mime/packages/kdrtolas.xml "$metainfo" \
         usr/share/doc/kdrtolas/copyright usr/share/doc/kdrtolas/changelog.gz \
         usr/share/icons/hicolor/scalable/apps/kdrtolas.svg; do
  [ -e "$tmp/$f" ] || fail "$f is not in the package"
done
for size in 16 22 24 32 48 64 128 256; do
  png=usr/share/icons/hicolor/${size}x$size/apps/kdrtolas.png
  [ -e "$tmp/$png" ] || fail "$png is not in the package"
  file -b "$tmp/$png" | grep -q "PNG image data, $size x $size," || fail "$png is not a $size x $size PNG"
done
for p in kdrtolas-cli kdr-synth; do
  out=$("$tmp/usr/bin/$p" --version)
  [ "$out" = "$p $version" ] || fail "$p --version printed '$out'"
done
# desktop-file-validate fails on errors only; its warnings fail here too.
desktop=$(desktop-file-validate "$tmp/usr/share/applications/kdrtolas.desktop" 2>&1) \
  || fail "desktop entry: $desktop"
[ -z "$desktop" ] || echo "$desktop"
grep -q '^Exec=kdrtolas %f$' "$tmp/usr/share/applications/kdrtolas.desktop" \
  || fail "the desktop entry does not hand the opened file over"
! grep -q "warning:" <<<"$desktop" || fail "desktop entry: $desktop"
appstreamcli validate --no-net "$tmp/$metainfo" || fail "AppStream metadata does not validate"
# Both carry the release by hand; they must name the one being packaged.
changelog_version=$(zcat "$tmp/usr/share/doc/kdrtolas/changelog.gz" | dpkg-parsechangelog -l - -S Version)
[ "$changelog_version" = "$version" ] || fail "the changelog's last entry is $changelog_version, not $version"
grep -q "<release version=\"$version\"" "$tmp/$metainfo" || fail "the AppStream metadata lacks release $version"
update-mime-database "$tmp/usr/share/mime"
[ -f "$tmp/usr/share/mime/application/x-kdr-recording.xml" ] || fail "the MIME type of .kdr does not register"
for page in kdrtolas kdrtolas-cli kdr-synth; do
  out=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$tmp/usr/share/man/man1/$page.1.gz" 2>&1 >/dev/null) \
    || fail "man page $page.1 does not render"
  [ -z "$out" ] || fail "man page $page.1: $out"
done

# The unpacked programs do real work: a sample written and converted.
"$tmp/usr/bin/kdr-synth" --frames 3 --packets 10 "$tmp/sample.kdr"
"$tmp/usr/bin/kdrtolas-cli" -q "$tmp/sample.kdr" "$tmp/sample.las"
[ "$(stat -c %s "$tmp/sample.las")" -eq $((227 + 26 * 3000)) ] || fail "converted sample has the wrong size"
for args in "" "$tmp/sample.kdr"; do
  QT_QPA_PLATFORM=offscreen timeout 5 "$tmp/usr/bin/kdrtolas" $args & pid=$!
  sleep 2
  kill -0 $pid 2>/dev/null || fail "kdrtolas $args did not stay up"
  kill $pid; wait $pid 2>/dev/null || true
done
echo "check-package: $deb is good (Depends: $depends)"
