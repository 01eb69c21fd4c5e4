#!/usr/bin/env bash
# Builds loxtyper with sanitizers in a build tree of its own and runs the
# test suite (or the ctest arguments given) in it.
#   scripts/sanitize.sh                       address + undefined, whole suite
#   SANITIZE=thread scripts/sanitize.sh -R 'CallReadsSample|AssemblySample'
# BUILD_DIR (default build-<sanitizers>) and JOBS (default 2) can be set.
# A sanitizer report ends the process that meets it, so the test fails.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
sanitize="${SANITIZE:-address,undefined}"
build="${BUILD_DIR:-$here/build-${sanitize//,/-}}"
jobs="${JOBS:-2}"

cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLOXTYPER_SANITIZE="$sanitize" \
  -DLOXTYPER_BUILD_BENCH=OFF
cmake --build "$build" -j "$jobs"

# Leaks are errors too; minimap2 and TBB keep some process-long allocations
# that are not leaks of the program, and the suppressions name them. Debian's
# htslib has no frame pointers, so the fast unwinder stops inside it and a
# suppression naming the htslib call that leaked never matches: unwind fully.
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0:halt_on_error=1:fast_unwind_on_malloc=0}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
# ThreadSanitizer refuses a suppressions file that holds "leak:" lines, so
# the leak suppressions are for LeakSanitizer alone.
export LSAN_OPTIONS="${LSAN_OPTIONS:-suppressions=$here/scripts/leak.supp}"
export TSAN_OPTIONS="${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}"

ctest --test-dir "$build" -j "$jobs" --timeout 3600 --output-on-failure -LE duckdb "$@"
