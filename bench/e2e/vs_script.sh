#!/usr/bin/env bash
# loxtyper against the plain minimap2 script (bench/e2e/naive_typer.sh), side by
# side in one run: call-consensus on N consensus sequences (genomic alleles
# of the carried release, typed as themselves) and call-reads on simulated
# samples of HLA-A, -B and -C at 15 and 30 spanning reads per haplotype.
# Prints wall time, CPU time (user + sys: the machine may be shared) and peak
# memory of each, and the ratio of CPU times; asserts nothing.
# Each command runs REPEATS times and its least CPU time counts (with that
# run's wall time), since a shared machine only ever slows a run down.
#   bench/e2e/vs_script.sh [build dir] [THREADS=2] [N=1000] [REPEATS=3]
# Needs the minimap2 and samtools programs (scripts/setup.sh --bench).
set -euo pipefail

source "$(dirname "${BASH_SOURCE[0]}")/find_build.sh" "${1:-}" bench/selftype_bench bench/reads_sample
threads="${2:-2}"
n="${3:-1000}"
repeats="${4:-3}"
for prog in minimap2 samtools; do
  command -v "$prog" > /dev/null || { echo "need the $prog program: scripts/setup.sh --bench" >&2; exit 1; }
done

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
# The script's reference: every genomic allele, made from the carried tables
# at run time like the queries.
"$build/bench/selftype_bench" --write-fasta "$work/alleles.fa" > /dev/null
"$build/bench/selftype_bench" --count "$n" --write-fasta "$work/queries.fa" > /dev/null
for depth in 15 30; do "$build/bench/reads_sample" --write-bam "$work/reads$depth.bam" --depth "$depth"; done

# measure LABEL COMMAND...: one line of figures, from the run of least CPU
# time and the highest peak memory of all runs; the CPU time is kept for the ratio.
measure() {
  local label="$1"; shift
  local best_wall="" best_cpu="" best_rss=0
  for ((run = 0; run < repeats; run++)); do
    /usr/bin/time -f "%e %M %U %S" -o "$work/time.txt" "$@" > /dev/null 2> "$work/log.txt" ||
      { echo "$label failed:"; tail -5 "$work/log.txt"; return 1; }
    read -r wall rss user sys < "$work/time.txt"
    cpu=$(awk -v u="$user" -v s="$sys" 'BEGIN { print u + s }')
    if [[ -z "$best_cpu" ]] || awk -v a="$cpu" -v b="$best_cpu" 'BEGIN { exit !(a < b) }'; then
      best_cpu="$cpu"; best_wall="$wall"
    fi
    if ((rss > best_rss)); then best_rss="$rss"; fi
  done
  wall="$best_wall"; cpu="$best_cpu"; rss="$best_rss"
  awk -v l="$label" -v w="$wall" -v c="$cpu" -v m="$rss" \
    'BEGIN { printf "  %-10s wall %7.2f s   CPU %7.2f s   peak memory %6.0f MiB\n", l, w, c, m / 1024 }'
}

race() {
  local title="$1" lox_cmd="$2" script_cmd="$3"
  echo "$title (-j $threads)"
  measure loxtyper bash -c "$lox_cmd"; local lox_cpu="$cpu" lox_wall="$wall"
  measure script bash -c "$script_cmd"; script_cpu="$cpu"; script_wall="$wall"
  ratios "loxtyper uses" "$lox_cpu" "$lox_wall"
}

# ratios TEXT CPU WALL: the script's CPU and wall time over these.
ratios() {
  awk -v t="$1" -v a="$2" -v w="$3" -v b="$script_cpu" -v v="$script_wall" \
    'BEGIN { if (a > 0 && w > 0) printf "  %s %.2fx less CPU time than the script (%.2fx less wall time)\n", t, b / a, v / w }'
}

mkdir -p "$work/cons"
race "call-consensus, $n sequences" \
  "'$bin' call-consensus -f '$work/queries.fa' -o '$work/cons' -j $threads" \
  "'$root/bench/e2e/naive_typer.sh' consensus '$work/queries.fa' '$work/alleles.fa' '$work/cons.tsv' $threads"
for depth in 15 30; do
  mkdir -p "$work/reads$depth"
  race "call-reads, HLA-A, -B, -C at ${depth}x per haplotype" \
    "'$bin' call-reads -a '$work/reads$depth.bam' -o '$work/reads$depth' -j $threads --loci HLA-A,HLA-B,HLA-C" \
    "'$root/bench/e2e/naive_typer.sh' reads '$work/reads$depth.bam' '$work/alleles.fa' '$work/reads$depth.tsv' $threads"
  # The same run with --fast_exons, which assumes long exons align at their place.
  mkdir -p "$work/fast$depth"
  measure fast_exons bash -c "'$bin' call-reads -a '$work/reads$depth.bam' -o '$work/fast$depth' -j $threads --loci HLA-A,HLA-B,HLA-C --fast_exons"
  ratios "with --fast_exons:" "$cpu" "$wall"
  cmp -s "$work/fast$depth/loxtyper_report.tsv" "$work/reads$depth/loxtyper_report.tsv" ||
    echo "  --fast_exons report differs from the default"
  echo "  calls: loxtyper | script"
  paste "$work/reads$depth/loxtyper_report.tsv" "$work/reads$depth.tsv" | sed 's/^/    /'
done
