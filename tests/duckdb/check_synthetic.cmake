# Writes the synthetic tables (one of every type with nulls and two row
# groups, one without rows) with the project's codec and checks them with DuckDB.
#   cmake -DNODE=... -DWRITER=<write_synthetic> -DSCRIPT=<check_parquet.mjs> -DWORK=<dir> -P check_synthetic.cmake
include("${CMAKE_CURRENT_LIST_DIR}/installed.cmake")
if(NOT DUCKDB_INSTALLED)
  message("${DUCKDB_SKIPPED}")
  return()
endif()
if(NOT NODE OR NOT EXISTS "${NODE}")
  message(FATAL_ERROR "node not found: the DuckDB cross-check needs Node.js 20 or newer (scripts/setup.sh)")
endif()
file(MAKE_DIRECTORY "${WORK}")
execute_process(COMMAND "${WRITER}" "${WORK}" RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "write_synthetic failed (${rc})")
endif()
foreach(table synthetic empty)
  execute_process(COMMAND "${NODE}" "${SCRIPT}" "${WORK}/${table}.parquet" --expect "${WORK}/${table}.expect.json"
                          --created-by "loxtyper version"
                  RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "DuckDB does not read the ${table} table as written (${rc})")
  endif()
endforeach()
