#!/usr/bin/env bash
# call-reads end to end on two simulated samples of HLA-A, -B and -C (both
# haplotypes, 30 spanning reads each, reads of 8-20 kb): clean reads (0.2 %
# errors, nearly all homopolymer indels) next to reads with 1 % errors (70 %
# homopolymer indels, the rate varying from read to read). Prints the wall
# time, CPU time and peak memory of each run and its calls; asserts nothing.
#   bench/e2e/callreads_errors.sh [build dir] [THREADS=2]
set -euo pipefail

source "$(dirname "${BASH_SOURCE[0]}")/find_build.sh" "${1:-}" bench/reads_sample
threads="${2:-2}"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
for sample in clean:0 errors1pct:0.01; do
  name="${sample%%:*}"; rate="${sample##*:}"
  mkdir -p "$work/$name/out"
  args=(--write-bam "$work/$name/sample.bam" --depth 30)
  [ "$rate" != 0 ] && args+=(--errors "$rate")
  "$build/bench/reads_sample" "${args[@]}"
  /usr/bin/time -f "%e %M %U %S" -o "$work/$name/time.txt" \
    "$bin" call-reads -a "$work/$name/sample.bam" -o "$work/$name/out" -j "$threads" -v --loci HLA-A,HLA-B,HLA-C \
    2> "$work/$name/log.txt"
  read -r wall rss user sys < "$work/$name/time.txt"
  if [ "$rate" = 0 ]; then echo "call-reads, 3 loci, 0.2 % errors (clean), -j $threads:";
  else echo "call-reads, 3 loci, $(awk -v r="$rate" 'BEGIN { print r * 100 }') % errors, -j $threads:"; fi
  # CPU time too: on a busy machine the wall time says little.
  awk -v w="$wall" -v m="$rss" -v u="$user" -v s="$sys" \
    'BEGIN { printf "  wall time %.2f s, CPU %.2f s, peak memory %.0f MiB\n", w, u + s, m / 1024 }'
  grep -o "Found [0-9]* candidate alleles" "$work/$name/log.txt" | sed 's/^/  /'
  sed 's/^/  /' "$work/$name/out/loxtyper_report.tsv"
done
