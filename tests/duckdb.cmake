# DuckDB cross-check: an independent Parquet reader (DuckDB, through its Node
# API) and Apache Arrow's IPC reader must see in the project's Parquet files
# exactly the columns, types, row groups and values that were written.
#
# The packages come from the npm registry, so they are installed only when
# LOXTYPER_DUCKDB_INSTALL=1 (scripts/test.sh, .ci/run); without them the
# tests report themselves skipped and a plain ctest works offline.
find_program(LOXTYPER_NODE node)
find_program(LOXTYPER_NPM npm)
set(LOXTYPER_NPM_PREFIX "${CMAKE_BINARY_DIR}/npm")
set(LOXTYPER_CHECK_PARQUET "${CMAKE_CURRENT_SOURCE_DIR}/duckdb/check_parquet.mjs")
set(_duckdb_dir "${CMAKE_CURRENT_SOURCE_DIR}/duckdb")
set(_duckdb_work "${CMAKE_BINARY_DIR}/test-work/duckdb")

# (1) The npm packages, installed once into the build tree.
add_test(NAME duckdb_npm_install
         COMMAND "${CMAKE_COMMAND}" "-DNODE=${LOXTYPER_NODE}" "-DNPM=${LOXTYPER_NPM}" "-DSOURCE=${_duckdb_dir}"
                 "-DPREFIX=${LOXTYPER_NPM_PREFIX}" -P "${_duckdb_dir}/npm_install.cmake")
set_tests_properties(duckdb_npm_install PROPERTIES FIXTURES_SETUP duckdb_npm LABELS duckdb TIMEOUT 600
                     SKIP_REGULAR_EXPRESSION "DuckDB cross-check skipped")

# (2) A synthetic table with every type, nulls and two row groups.
add_executable(parquet_write_synthetic "${_duckdb_dir}/write_synthetic.cpp")
target_link_libraries(parquet_write_synthetic PRIVATE loxtyper_core)
target_compile_options(parquet_write_synthetic PRIVATE ${LOXTYPER_WARNINGS})
add_dependencies(loxtyper_tests parquet_write_synthetic)
add_test(NAME duckdb_synthetic_table
         COMMAND "${CMAKE_COMMAND}" "-DNODE=${LOXTYPER_NODE}" "-DWRITER=$<TARGET_FILE:parquet_write_synthetic>"
                 "-DSCRIPT=${LOXTYPER_CHECK_PARQUET}" "-DWORK=${_duckdb_work}/synthetic"
                 -P "${_duckdb_dir}/check_synthetic.cmake")
set_tests_properties(duckdb_synthetic_table PROPERTIES FIXTURES_REQUIRED duckdb_npm LABELS duckdb TIMEOUT 300
                     ENVIRONMENT "LOXTYPER_NPM_PREFIX=${LOXTYPER_NPM_PREFIX}"
                     SKIP_REGULAR_EXPRESSION "DuckDB cross-check skipped")

# (3) The reference tables make-dbs writes from the real release 3.22.0.
add_test(NAME duckdb_makedbs_tables_3_22_0
         COMMAND "${CMAKE_COMMAND}" "-DNODE=${LOXTYPER_NODE}" "-DLOXTYPER=$<TARGET_FILE:loxtyper>"
                 "-DSCRIPT=${LOXTYPER_CHECK_PARQUET}" "-DIMGT=${LOXTYPER_SHARED_DIR}/imgt/3.22.0/hla.dat.gz"
                 "-DWORK=${_duckdb_work}/makedbs-3.22.0" -DGDNA_ROWS=14010 -DSEQUENCES_ROWS=13573
                 -DPOSITIONS_ROWS=45957 "-DRELEASE=IPD-IMGT/HLA 3.22.0"
                 "-DGROUPS_DIR=${LOXTYPER_SHARED_DIR}/imgt/3.22.0/wmda" -P "${_duckdb_dir}/check_tables.cmake")
set_tests_properties(duckdb_makedbs_tables_3_22_0 PROPERTIES FIXTURES_REQUIRED duckdb_npm LABELS duckdb
                     TIMEOUT 600 ENVIRONMENT "LOXTYPER_NPM_PREFIX=${LOXTYPER_NPM_PREFIX}"
                     SKIP_REGULAR_EXPRESSION "DuckDB cross-check skipped")
