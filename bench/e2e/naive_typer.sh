#!/usr/bin/env bash
# The plain way to type with the minimap2 program: map every query (or read)
# against every genomic allele and let each vote for its closest allele
# (fewest edits). The yardstick bench/e2e/vs_script.sh races loxtyper against.
#   bench/e2e/naive_typer.sh consensus QUERIES.fa ALLELES.fa OUT.tsv [THREADS]
#       one line per query: query, closest allele
#   bench/e2e/naive_typer.sh reads SAMPLE.bam ALLELES.fa OUT.tsv [THREADS]
#       one line per locus: locus, the two alleles with the most read votes
# Needs the minimap2 and samtools programs (scripts/setup.sh --bench).
set -euo pipefail

mode="${1:-}"; input="${2:-}"; alleles="${3:-}"; out="${4:-}"; threads="${5:-2}"
if [ -z "$out" ] || { [ "$mode" != consensus ] && [ "$mode" != reads ]; }; then
  echo "usage: bench/e2e/naive_typer.sh consensus|reads INPUT ALLELES.fa OUT.tsv [THREADS]" >&2
  exit 2
fi

# Per query, the target of fewest edits (NM), more matching bases breaking ties.
closest() {
  awk -F'\t' '{
      nm = -1
      for (i = 13; i <= NF; ++i) if ($i ~ /^NM:i:/) nm = substr($i, 6) + 0
      if (nm < 0) next
      if (!($1 in best) || nm < best[$1] || (nm == best[$1] && $10 > match_[$1])) {
        best[$1] = nm; match_[$1] = $10; allele[$1] = $6
      }
    }
    END { for (q in allele) print q "\t" allele[q] }' | sort
}

if [ "$mode" = consensus ]; then
  minimap2 -c -x map-hifi -N 1000 -t "$threads" "$alleles" "$input" 2> /dev/null | closest > "$out"
else
  samtools fasta -F 0x900 "$input" 2> /dev/null |
    minimap2 -c -x map-hifi -N 1000 -t "$threads" "$alleles" - 2> /dev/null | closest |
    awk -F'\t' '{ split($2, a, "*"); votes[a[1] "\t" $2]++ }
      END { for (k in votes) print k "\t" votes[k] }' |
    sort -t$'\t' -k1,1 -k3,3nr |
    awk -F'\t' '$1 != locus { locus = $1; n = 0 } n++ < 2 { calls[$1] = calls[$1] (n == 1 ? "" : "/") $2 }
      END { for (l in calls) print l "\t" calls[l] }' | sort > "$out"
fi
