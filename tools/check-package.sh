#!/usr/bin/env bash
# Checks the Debian package in BUILD without installing it on this machine:
# its control fields, its files, and that the programs unpacked into a
# throwaway root start and report the project's version.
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
for lib in 'libqt[56]core[56]a?' 'libqt[56]widgets[56]' 'libc6' 'libstdc\+\+6'; do
  grep -Eq "(^|[ ,|])$lib( |,|$)" <<<"$depends" || fail "Depends lacks $lib: $depends"
done

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
dpkg -x "$deb" "$tmp"
for f in usr/bin/kdrtolas usr/bin/kdrtolas-cli usr/bin/kdr-synth \
         usr/share/applications/kdrtolas.desktop usr/share/mime/packages/kdrtolas.xml \
         usr/share/man/man1/kdrtolas-cli.1 usr/share/man/man1/kdr-synth.1; do
  [ -e "$tmp/$f" ] || fail "$f is not in the package"
done
for p in kdrtolas-cli kdr-synth; do
  out=$("$tmp/usr/bin/$p" --version)
  [ "$out" = "$p $version" ] || fail "$p --version printed '$out'"
done
desktop-file-validate "$tmp/usr/share/applications/kdrtolas.desktop"
update-mime-database "$tmp/usr/share/mime"
[ -f "$tmp/usr/share/mime/application/x-kdr-recording.xml" ] || fail "the MIME type of .kdr does not register"
man -l "$tmp/usr/share/man/man1/kdrtolas-cli.1" >/dev/null 2>&1 || fail "man page does not render"

# The unpacked programs do real work: a sample written and converted.
"$tmp/usr/bin/kdr-synth" --frames 3 --packets 10 "$tmp/sample.kdr"
"$tmp/usr/bin/kdrtolas-cli" -q "$tmp/sample.kdr" "$tmp/sample.las"
[ "$(stat -c %s "$tmp/sample.las")" -eq $((227 + 26 * 3000)) ] || fail "converted sample has the wrong size"
QT_QPA_PLATFORM=offscreen timeout 5 "$tmp/usr/bin/kdrtolas" & pid=$!
sleep 2
kill -0 $pid 2>/dev/null || fail "kdrtolas did not stay up"
kill $pid; wait $pid 2>/dev/null || true
echo "check-package: $deb is good (Depends: $depends)"
