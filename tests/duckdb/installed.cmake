# Sets DUCKDB_INSTALLED when the locked npm packages are in DUCKDB_PREFIX
# (default: $ENV{LOXTYPER_NPM_PREFIX}), and DUCKDB_SKIPPED to the message that
# marks a DuckDB test as skipped when they are not (SKIP_REGULAR_EXPRESSION).
if(NOT DUCKDB_PREFIX)
  set(DUCKDB_PREFIX "$ENV{LOXTYPER_NPM_PREFIX}")
endif()
set(DUCKDB_INSTALLED FALSE)
set(_stamp "${DUCKDB_PREFIX}/installed-package-lock.json")
if(EXISTS "${_stamp}" AND EXISTS "${DUCKDB_PREFIX}/node_modules/@duckdb/node-api/package.json"
   AND EXISTS "${DUCKDB_PREFIX}/node_modules/apache-arrow/package.json")
  file(READ "${_stamp}" _installed)
  file(READ "${CMAKE_CURRENT_LIST_DIR}/package-lock.json" _wanted)
  if(_installed STREQUAL _wanted)
    set(DUCKDB_INSTALLED TRUE)
  endif()
endif()
set(DUCKDB_SKIPPED "DuckDB cross-check skipped: the npm packages are not installed in ${DUCKDB_PREFIX} "
                   "(scripts/test.sh installs them; or run ctest with LOXTYPER_DUCKDB_INSTALL=1)")
