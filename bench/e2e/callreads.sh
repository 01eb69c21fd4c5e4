#!/usr/bin/env bash
# call-reads end to end on simulated samples (both haplotypes, reads of
# 8-20 kb, longer where a gene needs it, the default depth of 50 reads per
# locus):
#   - HLA-A, -B and -C at 30 and at 200 spanning reads per haplotype;
#   - every locus call-reads types (class I, DRB1 with a DR53 haplotype and
#     its DRB4, DQA1, DQB1, DPA1 and DPB1 side by side, DRA, E, F, G, DMA,
#     DMB, DOA, DOB) at 30 spanning reads per haplotype, called twice: all
#     loci (the default) and `--loci HLA-A,HLA-B,HLA-C`, with the ratio.
# Prints the wall time, CPU time and peak memory of each run and its calls;
# asserts nothing.
#   bench/e2e/callreads.sh [build dir] [THREADS=2]
set -euo pipefail

source "$(dirname "${BASH_SOURCE[0]}")/find_build.sh" "${1:-}" bench/reads_sample
threads="${2:-2}"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# call_reads NAME TITLE BAM [call-reads options...]: one timed run, its
# figures and calls; leaves the wall time in $work/NAME/wall.
call_reads() {
  local name="$1" title="$2" bam="$3"
  shift 3
  mkdir -p "$work/$name/out"
  /usr/bin/time -f "%e %M %U %S" -o "$work/$name/time.txt" \
    "$bin" call-reads -a "$bam" -o "$work/$name/out" -j "$threads" -v "$@" \
    2> "$work/$name/log.txt"
  read -r wall rss user sys < "$work/$name/time.txt"
  echo "$wall" > "$work/$name/wall"
  echo "call-reads, $title, -j $threads:"
  # CPU time too: on a busy machine the wall time says little.
  awk -v w="$wall" -v m="$rss" -v u="$user" -v s="$sys" \
    'BEGIN { printf "  wall time %.2f s, CPU %.2f s, peak memory %.0f MiB\n", w, u + s, m / 1024 }'
  grep -o "Using [0-9]*/[0-9]* reads for locus .*" "$work/$name/log.txt" | sed 's/^/  /'
  sed 's/^/  /' "$work/$name/out/loxtyper_report.tsv"
}

for depth in 30 200; do
  "$build/bench/reads_sample" --write-bam "$work/abc$depth.bam" --depth "$depth"
  call_reads "abc$depth" "3 loci, ${depth} spanning reads per haplotype" "$work/abc$depth.bam" \
    --loci HLA-A,HLA-B,HLA-C
done

"$build/bench/reads_sample" --write-bam "$work/mhc.bam" --depth 30 --mhc
call_reads mhc_all "all loci, 30 spanning reads per haplotype" "$work/mhc.bam"
call_reads mhc_abc "HLA-A, -B, -C only, same sample" "$work/mhc.bam" --loci HLA-A,HLA-B,HLA-C
awk -v a="$(cat "$work/mhc_all/wall")" -v c="$(cat "$work/mhc_abc/wall")" \
  'BEGIN { printf "all loci / HLA-A, -B, -C wall time: %.1fx\n", (c > 0 ? a / c : 0) }'
