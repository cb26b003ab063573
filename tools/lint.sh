#!/usr/bin/env bash
# Style and static checks of CI: clang-format must leave every C++ file as it
# is, and clang-tidy (the checks in .clang-tidy) must find nothing.
#   tools/lint.sh [BUILD]      BUILD holds compile_commands.json (default: build)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
cd "$root"

mapfile -t sources < <(git ls-files '*.cpp' '*.h')
bad=()
for f in "${sources[@]}"; do
  clang-format --dry-run --Werror "$f" >/dev/null 2>&1 || bad+=("$f")
done
if [ ${#bad[@]} -gt 0 ]; then
  echo "lint: not formatted (run clang-format -i): ${bad[*]}" >&2
  exit 1
fi
echo "lint: clang-format clean (${#sources[@]} files)"

cmake -S "$root" -B "$build" -DCMAKE_EXPORT_COMPILE_COMMANDS=ON >/dev/null
cmake --build "$build" -j "$(nproc)" >/dev/null
# Qt Test's one-argument QSKIP is a GNU variadic-macro extension clang warns
# about under -Wpedantic; GCC, which builds the project, does not.
# The fuzz target needs clang's fuzzer runtime and is checked by its own job.
mapfile -t units < <(git ls-files '*.cpp' | grep -v '^fuzz/')
printf '%s\n' "${units[@]}" | xargs -P "$(nproc)" -n 4 clang-tidy -p "$build" --quiet \
  --extra-arg=-Wno-gnu-zero-variadic-macro-arguments --extra-arg=-Wno-unknown-warning-option 2>/dev/null
echo "lint: clang-tidy clean (${#units[@]} files)"
