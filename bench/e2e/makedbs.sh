#!/usr/bin/env bash
# Wall time and peak memory of make-dbs on a full IPD-IMGT/HLA release.
#   bench/e2e/makedbs.sh [build dir or path/to/loxtyper] [path/to/hla.dat(.gz)]
# RUNS=n repeats the run; NO_GNU_TIME=1 uses the bash/proc fallback.
# Defaults: the first built loxtyper found under build*/ and the 3.31.0 release
# of ../shared/imgt. Prints figures; asserts nothing.
set -euo pipefail

source "$(dirname "${BASH_SOURCE[0]}")/find_build.sh" "${1:-}"
dat="${2:-$root/../shared/imgt/3.31.0/hla.dat.gz}"
[ -e "$dat" ] || { echo "no hla.dat at $dat" >&2; exit 1; }

out="$(mktemp -d)"
trap 'rm -rf "$out"' EXIT

echo "make-dbs: $bin"
echo "input:    $dat ($(stat -c %s "$dat") bytes)"
runs="${RUNS:-3}"
for i in $(seq 1 "$runs"); do
  if [ -x /usr/bin/time ] && [ "${NO_GNU_TIME:-0}" != 1 ]; then
    /usr/bin/time -f "%e %M" -o "$out/time" "$bin" make-dbs -i "$dat" -o "$out" --log-level Warn
    read -r secs kib < "$out/time"
  else
    # No GNU time: wall clock from bash, peak resident size polled from /proc.
    start=$(date +%s.%N)
    "$bin" make-dbs -i "$dat" -o "$out" --log-level Warn &
    pid=$!
    kib=0
    while kill -0 "$pid" 2>/dev/null; do
      hwm=$(awk '/^VmHWM:/ {print $2}' "/proc/$pid/status" 2>/dev/null || true)
      [ -n "$hwm" ] && [ "$hwm" -gt "$kib" ] && kib=$hwm
      sleep 0.01
    done
    wait "$pid"
    secs=$(awk -v a="$start" -v b="$(date +%s.%N)" 'BEGIN {print b - a}')
  fi
  awk -v i="$i" -v s="$secs" -v k="$kib" 'BEGIN {printf "run %d: wall %.2f s, peak RSS %.1f MiB\n", i, s, k / 1024}'
done
for t in gdna.parquet cdna.sequences.parquet cdna.positions.parquet; do
  printf '%-24s %10d bytes\n' "$t" "$(stat -c %s "$out/$t")"
done
