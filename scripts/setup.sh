#!/usr/bin/env bash
# Installs the Debian 12 packages loxtyper builds against and builds it.
# Safe to run twice: apt-get skips what is present, CMake reuses the build tree.
#   scripts/setup.sh            install packages, configure and build (Release)
#   SKIP_BUILD=1 scripts/setup.sh   install packages only
#   scripts/setup.sh --workflow     also install Snakemake, which runs
#                                   workflow/Snakefile over a cohort
#   scripts/setup.sh --test-deps    also install what only the tests use:
#                                   chromium-headless-shell, which opens the
#                                   report page in a real browser
#   scripts/setup.sh --bench        also install the minimap2 and samtools
#                                   programs, which bench/e2e/vs_script.sh races
set -euo pipefail

with_workflow=0
with_test_deps=0
with_bench=0
for arg in "$@"; do
  case "$arg" in
    --workflow) with_workflow=1 ;;
    --test-deps) with_test_deps=1 ;;
    --bench) with_bench=1 ;;
    *) echo "usage: scripts/setup.sh [--workflow] [--test-deps] [--bench]" >&2; exit 2 ;;
  esac
done

here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

packages=(
  build-essential g++ cmake pkg-config
  libminimap2-dev libhts-dev zlib1g-dev libzstd-dev
  libcli11-dev nlohmann-json3-dev libfmt-dev libtbb-dev
  libeigen3-dev libboost-math-dev libflatbuffers-dev
  libgtest-dev libgmock-dev libbenchmark-dev libzip-dev libxml2-dev
  ccache
)
# Only cohort typing needs Snakemake; it brings a large Python stack, so the
# plain set-up leaves it out.
if ((with_workflow)); then packages+=(snakemake); fi
if ((with_test_deps)); then packages+=(chromium-headless-shell); fi
# Only the comparison with a plain minimap2 script needs the programs.
if ((with_bench)); then packages+=(minimap2 samtools); fi
# The DuckDB cross-check in the tests needs Node.js with npm; a machine that
# already has them (for example from NodeSource, whose nodejs conflicts with
# Debian's npm) keeps its own.
if ! command -v node >/dev/null 2>&1; then packages+=(nodejs); fi
if ! command -v npm >/dev/null 2>&1; then packages+=(npm); fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done

if ((${#missing[@]})); then
  sudo_cmd=()
  if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -qq
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

if [ "${SKIP_BUILD:-0}" != 1 ]; then
  cmake -S "$here" -B "$here/build" -DCMAKE_BUILD_TYPE=Release
  cmake --build "$here/build" -j "$(nproc)"
fi
