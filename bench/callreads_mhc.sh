#!/usr/bin/env bash
# call-reads on one simulated sample of every locus it types (class I, DRB1
# with a DR53 haplotype and its DRB4, DQA1, DQB1, DPA1 and DPB1 side by side,
# DRA, E, F, G, DMA, DMB, DOA, DOB), 30 spanning reads per haplotype, reads
# of 8-20 kb (longer where a gene needs it). Runs it twice: all loci (the
# default) and `--loci HLA-A,HLA-B,HLA-C`, and prints the wall time, CPU time
# and peak memory of each with the calls; asserts nothing.
#   bench/callreads_mhc.sh [build dir] [THREADS=2]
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
"$build/bench/reads_sample" --write-bam "$work/sample.bam" --depth 30 --mhc
for run in all abc; do
  mkdir -p "$work/$run"
  loci=()
  [ "$run" = abc ] && loci=(--loci HLA-A,HLA-B,HLA-C)
  /usr/bin/time -f "%e %M %U %S" -o "$work/$run/time.txt" \
    "$build/loxtyper" call-reads -a "$work/sample.bam" -o "$work/$run" -j "$threads" -v "${loci[@]}" \
    2> "$work/$run/log.txt"
  read -r wall rss user sys < "$work/$run/time.txt"
  if [ "$run" = all ]; then echo "call-reads, all loci, 30 spanning reads per haplotype, -j $threads:"
  else echo "call-reads, HLA-A, -B, -C only, same sample, -j $threads:"; fi
  awk -v w="$wall" -v m="$rss" -v u="$user" -v s="$sys" \
    'BEGIN { printf "  wall time %.2f s, CPU %.2f s, peak memory %.0f MiB\n", w, u + s, m / 1024 }'
  sed 's/^/  /' "$work/$run/loxtyper_report.tsv"
done
