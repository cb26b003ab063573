#!/usr/bin/env bash
# Regenerates docs/screenshot.png: the window under Xvfb half-way through a
# conversion of a kdr-synth recording. Builds nothing; run `make build` first.
#   tools/screenshot.sh [BUILD]        (default: build)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
for tool in kdrtolas-screenshot kdr-synth; do
  if [ ! -x "$build/bin/$tool" ]; then
    echo "screenshot: $build/bin/$tool is missing; build first (make build)" >&2
    exit 1
  fi
done
command -v xvfb-run >/dev/null || { echo "screenshot: needs xvfb-run (tools/install-deps.sh test)" >&2; exit 1; }

# A fixed folder, so that the paths the window shows stay the same from one run to the next.
work=/tmp/kdrtolas-screenshot
rm -rf "$work"
mkdir -p "$work"
trap 'rm -rf "$work"' EXIT
"$build/bin/kdr-synth" --frames 200 --packets 250 --seed 1 "$work/room.kdr" >/dev/null
QT_QPA_PLATFORM=xcb xvfb-run -a -s "-screen 0 1024x768x24" \
  "$build/bin/kdrtolas-screenshot" "$work/room.kdr" "$work/room.las" "$root/docs/screenshot.png"
echo "wrote docs/screenshot.png"
