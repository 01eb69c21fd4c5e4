#!/usr/bin/env bash
# Installs what the build needs, builds loxtyper with its tests and runs them.
# The DuckDB reader used to cross-check the Parquet files is installed into
# the build tree by the test suite itself (npm; LOXTYPER_DUCKDB_INSTALL=1 asks
# for it, a plain ctest skips the cross-check instead). Snakemake is installed too,
# so that the cohort workflow is tested, and chromium-headless-shell, which
# opens the report page in a real browser (ctest label browser).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$here/scripts/setup.sh" --workflow --test-deps
LOXTYPER_DUCKDB_INSTALL=1 ctest --test-dir "$here/build" -j "$(nproc)" --output-on-failure --timeout 1200
