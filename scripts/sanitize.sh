#!/usr/bin/env bash
# Builds loxtyper with sanitizers in a build tree of its own and runs the
# test suite (or the ctest arguments given) in it.
#   scripts/sanitize.sh                       address + undefined, whole suite
#   SANITIZE=thread scripts/sanitize.sh -R 'CallReadsSample|CallReadsQc|AssemblySample|Workers'
# BUILD_DIR (default build-<sanitizers>) and JOBS (default 2) can be set.
# A sanitizer report ends the process that meets it, so the test fails.
#
# ThreadSanitizer: the tests above run call-reads and call-contigs on one and
# on two threads (-j 2), and the worker pool's own tests. The first thread run
# also fetches the source of the installed libtbb-dev version through apt and
# builds it instrumented into BUILD_DIR/tbb-tsan (scripts/tsan-tbb.sh; under a
# minute, once), and links the program against it: ThreadSanitizer then sees
# how TBB hands work and results between threads, and a report is a race of
# the project's code. No suppressions: a report fails the test. minimap2 and
# htslib stay as packaged, so their own memory accesses go unchecked; they
# synchronise through pthreads, which ThreadSanitizer sees all the same. On
# two cores the build takes some 10 minutes and those tests 5.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
sanitize="${SANITIZE:-address,undefined}"
build="${BUILD_DIR:-$here/build-${sanitize//,/-}}"
jobs="${JOBS:-2}"

# ThreadSanitizer sees only the synchronisation of code it instrumented, and
# the distribution's libtbb is not: link an instrumented build of the same
# version instead, made once in the build tree (scripts/tsan-tbb.sh).
tbb=()
if [[ ",$sanitize," == *,thread,* ]]; then
  tbb=(-DTBB_DIR="$("$here/scripts/tsan-tbb.sh" "$build/tbb-tsan")")
fi

cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLOXTYPER_SANITIZE="$sanitize" \
  -DLOXTYPER_BUILD_BENCH=OFF "${tbb[@]}"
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
