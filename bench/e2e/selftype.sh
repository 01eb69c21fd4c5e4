#!/usr/bin/env bash
# call-consensus end to end on a small sample of self-typing queries: N
# genomically annotated alleles of the carried release (spread over all loci)
# written as FASTA by selftype_bench, typed with -j THREADS. Prints the wall
# time including start-up and the calls; asserts nothing.
#   bench/e2e/selftype.sh [build dir] [N=12] [THREADS=2]
set -euo pipefail

source "$(dirname "${BASH_SOURCE[0]}")/find_build.sh" "${1:-}" bench/selftype_bench
n="${2:-12}"
threads="${3:-2}"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
"$build/bench/selftype_bench" --count "$n" --write-fasta "$work/sample.fa" > /dev/null
mkdir "$work/out"

start=$(date +%s.%N)
"$bin" call-consensus -f "$work/sample.fa" -o "$work/out" -j "$threads" -v 2> "$work/log.txt"
end=$(date +%s.%N)

echo "call-consensus: $n sequences, -j $threads"
awk -v s="$start" -v e="$end" 'BEGIN { printf "wall time incl. start-up: %.2f s\n", e - s }'
grep -c "Rec: " "$work/log.txt" | awk '{ print "records reported: " $1 }'
grep "Rec: " "$work/log.txt" | sed 's/.*\] //'
