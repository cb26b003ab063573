#!/usr/bin/env bash
# `make run`: converts the sample recording headless with kdrtolas-cli.
set -euo pipefail
build=${1:-build}
"$build/bin/kdrtolas-cli" --info "$build/sample.kdr"
"$build/bin/kdrtolas-cli" "$build/sample.kdr" "$build/sample.las"
