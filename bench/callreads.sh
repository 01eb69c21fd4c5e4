#!/usr/bin/env bash
# call-reads end to end on simulated samples of HLA-A, -B and -C (both
# haplotypes, reads of 8-20 kb), at 30 and at 200 spanning reads per
# haplotype, with the default depth of 50 reads per locus. Prints the wall
# time and peak memory of each run and its calls; asserts nothing.
#   bench/callreads.sh [build dir] [THREADS=2]
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-}"
if [ -z "$build" ]; then
  for b in "$here"/build "$here"/build*; do
    if [ -x "$b/loxtyper" ] && [ -x "$b/bench/reads_sample" ]; then build="$b"; break; fi
  done
fi
threads="${2:-2}"
[ -x "$build/loxtyper" ] && [ -x "$build/bench/reads_sample" ] ||
  { echo "need loxtyper and bench/reads_sample in the build directory (first argument)" >&2; exit 1; }

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
for depth in 30 200; do
  mkdir -p "$work/$depth/out"
  "$build/bench/reads_sample" --write-bam "$work/$depth/sample.bam" --depth "$depth"
  /usr/bin/time -f "%e %M %U %S" -o "$work/$depth/time.txt" \
    "$build/loxtyper" call-reads -a "$work/$depth/sample.bam" -o "$work/$depth/out" -j "$threads" -v \
    2> "$work/$depth/log.txt"
  read -r wall rss user sys < "$work/$depth/time.txt"
  echo "call-reads, 3 loci, ${depth} spanning reads per haplotype, -j $threads:"
  # CPU time too: on a busy machine the wall time says little.
  awk -v w="$wall" -v m="$rss" -v u="$user" -v s="$sys" \
    'BEGIN { printf "  wall time %.2f s, CPU %.2f s, peak memory %.0f MiB\n", w, u + s, m / 1024 }'
  grep -o "Using [0-9]*/[0-9]* reads for locus .*" "$work/$depth/log.txt" | sed 's/^/  /'
  sed 's/^/  /' "$work/$depth/out/loxtyper_report.tsv"
done
