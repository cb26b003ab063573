#!/usr/bin/env bash
# The sanitizer jobs of CI:
#   asan  AddressSanitizer + UndefinedBehaviorSanitizer build of the whole
#         project (build-asan), then the whole test suite.
#   tsan  ThreadSanitizer build (build-tsan), then the whole test suite too:
#         every conversion crosses threads (the pass reads ahead on a thread of
#         its own, the window and the command-line tool run the task on a
#         worker thread), so every test that converts is a thread test.
#   tools/run-sanitizers.sh [asan] [tsan]      (default: both)
# Any sanitizer report fails the test that caused it, and so the job. A test
# without a time limit of its own is stopped after 300 s.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(nproc 2>/dev/null || echo 2)

# GCC's -Wstringop-overflow misreads QByteArray writes once the code is
# instrumented; the ordinary build keeps that warning an error.
configure_and_build() { # DIR SANITIZERS
  cmake -S "$root" -B "$1" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKDRTOLAS_SANITIZE="$2" \
    -DKDRTOLAS_BUILD_BENCH=OFF -DKDRTOLAS_WERROR=ON -DCMAKE_CXX_FLAGS=-Wno-error=stringop-overflow >/dev/null &&
    cmake --build "$1" -j "$jobs"
}

run_asan() {
  local build=$root/build-asan
  configure_and_build "$build" address,undefined &&
  # Leaks inside Qt's own start-up are suppressed by tools/lsan-suppressions.txt,
  # which says what each entry is; its entries match frames deep in Qt, so
  # allocation stacks are unwound whole.
  (cd "$build" &&
    ASAN_OPTIONS=detect_leaks=1:fast_unwind_on_malloc=0:detect_stack_use_after_return=1:check_initialization_order=1:strict_init_order=1 \
    LSAN_OPTIONS=suppressions=$root/tools/lsan-suppressions.txt:print_suppressions=0 \
    UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    ctest --output-on-failure --timeout 300 -j "$jobs")
}

run_tsan() {
  local build=$root/build-tsan
  configure_and_build "$build" thread &&
  # Qt and GLib are not instrumented. Their own memory traffic through the
  # runtime's interceptors (the posted-event queue freeing events on another
  # thread, GLib's wake-up eventfd, QWaitCondition teardown) cannot be ordered
  # by the checker, whose view of Qt's futex-based locks is blind, and shows as
  # races inside Qt. ignore_noninstrumented_modules drops only those accesses
  # made from uninstrumented libraries; every access from the project's own
  # code is still checked, and the pthread synchronisation Qt does still counts.
  # No suppression file is used.
  (cd "$build" &&
    TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 ignore_noninstrumented_modules=1" \
    ctest --output-on-failure --timeout 300 -j "$jobs")
}

[ $# -eq 0 ] && set -- asan tsan
failed=()
for job in "$@"; do
  case $job in
    asan | tsan) ;;
    *) echo "run-sanitizers: unknown job '$job' (asan, tsan)" >&2; exit 2 ;;
  esac
  started=$SECONDS
  echo "run-sanitizers: $job"
  # Both jobs run even when the first fails, so one run shows every finding.
  if "run_$job"; then
    echo "run-sanitizers: $job passed in $((SECONDS - started))s"
  else
    echo "run-sanitizers: $job FAILED after $((SECONDS - started))s" >&2
    failed+=("$job")
  fi
done
[ ${#failed[@]} -eq 0 ] || { echo "run-sanitizers: failed: ${failed[*]}" >&2; exit 1; }
