#!/usr/bin/env bash
# Installs what the build needs, builds loxtyper with its tests and runs them.
# The DuckDB reader used to cross-check the Parquet files is installed into
# the build tree by the test suite itself (npm). Snakemake is installed too,
# so that the cohort workflow is tested.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$here/scripts/setup.sh" --workflow
ctest --test-dir "$here/build" -j "$(nproc)" --output-on-failure --timeout 1200
