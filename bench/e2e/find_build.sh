# Sourced by every timing script here, the one way they find what to time:
#   source "$(dirname "${BASH_SOURCE[0]}")/find_build.sh" "${1:-}" [helper...]
# The argument names a build directory or a loxtyper binary; without one,
# $LOXTYPER_BIN, else the first build*/ of the checkout that holds loxtyper
# and every helper (paths inside the build, e.g. bench/reads_sample). Sets
# `root` (the checkout), `build` and `bin` (the loxtyper to time).
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
given="${1:-${LOXTYPER_BIN:-}}"
[ "$#" -gt 0 ] && shift
helpers=("$@")
has_helpers() { local h; for h in "${helpers[@]}"; do [ -x "$1/$h" ] || return 1; done; }
build=""; bin=""
if [ -f "$given" ]; then
  bin="$given"; build="$(dirname "$given")"
elif [ -n "$given" ]; then
  build="$given"; bin="$given/loxtyper"
else
  for b in "$root"/build "$root"/build*; do
    if [ -x "$b/loxtyper" ] && has_helpers "$b"; then build="$b"; bin="$b/loxtyper"; break; fi
  done
fi
if [ ! -x "$bin" ] || ! has_helpers "$build"; then
  echo "need loxtyper ${helpers[*]} in the build directory (pass it, or the loxtyper, as the first argument)" >&2
  exit 1
fi
