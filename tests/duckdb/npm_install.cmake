# Installs the DuckDB and Apache Arrow npm packages of this directory into
# PREFIX unless the same locked set is already there, when the environment
# asks for it with LOXTYPER_DUCKDB_INSTALL=1; otherwise reports itself skipped.
#   cmake -DNPM=... -DNODE=... -DSOURCE=<this dir> -DPREFIX=<dir> -P npm_install.cmake
set(DUCKDB_PREFIX "${PREFIX}")
include("${CMAKE_CURRENT_LIST_DIR}/installed.cmake")
if(DUCKDB_INSTALLED)
  message(STATUS "npm packages already installed in ${PREFIX}")
  return()
endif()
# Installing needs the npm registry: only when asked (scripts/test.sh does),
# so that a plain ctest works offline and skips the cross-check.
if(NOT "$ENV{LOXTYPER_DUCKDB_INSTALL}" STREQUAL "1")
  message("${DUCKDB_SKIPPED}")
  return()
endif()
foreach(tool NODE NPM)
  if(NOT ${tool} OR NOT EXISTS "${${tool}}")
    string(TOLOWER "${tool}" name)
    message(FATAL_ERROR "${name} not found: the DuckDB cross-check of the Parquet files needs Node.js 20 "
                        "or newer with npm (scripts/setup.sh installs them), then re-run cmake.")
  endif()
endforeach()

file(MAKE_DIRECTORY "${PREFIX}")
file(COPY "${SOURCE}/package.json" "${SOURCE}/package-lock.json" DESTINATION "${PREFIX}")
execute_process(
  COMMAND "${NPM}" ci --no-audit --no-fund --prefix "${PREFIX}"
  RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "npm ci --prefix ${PREFIX} failed (${rc}): is the npm registry reachable?")
endif()
file(COPY_FILE "${SOURCE}/package-lock.json" "${_stamp}")
