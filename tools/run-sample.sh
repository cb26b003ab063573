#!/usr/bin/env bash
# `make run`: opens the window when there is a display to show it on;
# otherwise converts the sample recording headless with kdrtolas-cli.
set -euo pipefail
build=${1:-build}
if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  echo "Opening the window; the sample recording is $build/sample.kdr"
  exec "$build/bin/kdrtolas"
fi
"$build/bin/kdrtolas-cli" --info "$build/sample.kdr"
"$build/bin/kdrtolas-cli" "$build/sample.kdr" "$build/sample.las"
echo "The window (kdrtolas) needs a display (DISPLAY or WAYLAND_DISPLAY); converted headless instead."
