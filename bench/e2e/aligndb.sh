#!/usr/bin/env bash
# Wall time and peak memory of align-imgt: 20 genomic HLA-A alleles (given by
# accession) against every HLA-A allele of the carried release (-n HLA-A; the
# exon-only ones are skipped with a warning each). Also times a FASTA read of
# a large generated file. Prints figures; asserts nothing.
#   bench/e2e/aligndb.sh [build dir or path/to/loxtyper]
set -euo pipefail

source "$(dirname "${BASH_SOURCE[0]}")/find_build.sh" "${1:-}"
command -v jq >/dev/null || { echo "jq is needed to read the JSON output" >&2; exit 1; }

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# The genomic HLA-A alleles are those one allele scores against; take the
# first 20 of them as queries. (Found with the program itself, so nothing
# derived from the release is stored.)
"$bin" align-imgt -q HLA00001 -n HLA-A --log-level Error > "$work/probe.json"
n_genomic=$(jq '.hla_alignments.HLA00001 | length' "$work/probe.json")
n_targets=$(jq -r '.id' "$work/probe.json" | sed 's/.*; Targets //' | tr ',' '\n' | grep -c . || true)
qids=$(jq -r '.hla_alignments.HLA00001 | keys | .[:20] | join(",")' "$work/probe.json")
echo "align-imgt: $bin"
echo "targets:    $n_targets HLA-A alleles by name, $n_genomic with introns or UTRs (aligned)"
echo "queries:    20 genomic HLA-A alleles by accession"

runs="${RUNS:-3}"
for i in $(seq 1 "$runs"); do
  /usr/bin/time -f "%e %M" -o "$work/time" \
    "$bin" align-imgt -q "$qids" -n HLA-A --log-level Error > "$work/out.json"
  read -r secs kib < "$work/time"
  printf 'run %d: wall %6.2f s  peak RSS %7.1f MiB  output %d bytes\n' \
    "$i" "$secs" "$(echo "$kib / 1024" | bc -l)" "$(stat -c %s "$work/out.json")"
done

# Same result on one thread of minimap2 index building and on two.
"$bin" align-imgt -q "$qids" -n HLA-A --log-level Error -j 2 > "$work/out2.json"
if cmp -s "$work/out.json" "$work/out2.json"; then echo "output -j 1 == -j 2: identical"; else echo "output -j 1 != -j 2: DIFFERENT"; fi

# FASTA reading: a 100 MB file of random 10 kb records, plain and gzip, read
# as align-imgt queries against no target.
python3 - "$work/big.fa" <<'EOF'
import random, sys
random.seed(1)
with open(sys.argv[1], "w") as f:
    for i in range(10000):
        seq = "".join(random.choices("ACGT", k=10000))
        f.write(f">r{i} random\n")
        for j in range(0, len(seq), 60):
            f.write(seq[j:j + 60] + "\n")
EOF
gzip -1 -k "$work/big.fa"
for fa in big.fa big.fa.gz; do
  /usr/bin/time -f "%e %M" -o "$work/time" \
    "$bin" align-imgt -f "$work/$fa" -n NONE --log-level Error > /dev/null
  read -r secs kib < "$work/time"
  printf 'read %-10s (%4d MB): wall %5.2f s  peak RSS %7.1f MiB (includes the carried tables)\n' \
    "$fa" "$(( $(stat -c %s "$work/$fa") / 1000000 ))" "$secs" "$(echo "$kib / 1024" | bc -l)"
done
