# Builds the three reference tables of one IPD-IMGT/HLA release with the
# program's make-dbs and checks each with DuckDB: names, order and types of
# the columns, row counts, one row group, ZSTD, and the ARROW:schema types.
#   cmake -DNODE=... -DLOXTYPER=<program> -DSCRIPT=<check_parquet.mjs> -DIMGT=<hla.dat[.gz]> -DWORK=<dir>
#         -DGDNA_ROWS=n -DSEQUENCES_ROWS=n -DPOSITIONS_ROWS=n [-DRELEASE=text] -P check_tables.cmake
include("${CMAKE_CURRENT_LIST_DIR}/installed.cmake")
if(NOT DUCKDB_INSTALLED)
  message("${DUCKDB_SKIPPED}")
  return()
endif()
if(NOT NODE OR NOT EXISTS "${NODE}")
  message(FATAL_ERROR "node not found: the DuckDB cross-check needs Node.js 20 or newer (scripts/setup.sh)")
endif()
if(NOT EXISTS "${IMGT}")
  message(FATAL_ERROR "${IMGT} does not exist")
endif()
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")
execute_process(COMMAND "${LOXTYPER}" make-dbs -i "${IMGT}" -o "${WORK}" RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "loxtyper make-dbs -i ${IMGT} -o ${WORK} failed (${rc})")
endif()

# The release every table records, when the caller names it.
set(key_value "")
if(RELEASE)
  set(key_value --key-value "imgt_release=${RELEASE}")
endif()

set(failed "")
function(check file rows columns arrow)
  execute_process(COMMAND "${NODE}" "${SCRIPT}" "${WORK}/${file}" --rows ${rows} --row-groups 1 --compression ZSTD
                          --columns "${columns}" --arrow-schema "${arrow}" --created-by "loxtyper version"
                          ${key_value}
                  RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    set(failed "${failed} ${file}" PARENT_SCOPE)
  endif()
endfunction()
check(gdna.parquet ${GDNA_ROWS}
      "ID:VARCHAR,Locus:VARCHAR,Allele:VARCHAR,Sequence:VARCHAR"
      "ID:Utf8,Locus:Utf8,Allele:Utf8,Sequence:Utf8")
check(cdna.sequences.parquet ${SEQUENCES_ROWS}
      "Sequence:VARCHAR,Locus:VARCHAR,Exon:UINTEGER,Is_partial:BOOLEAN,ID:VARCHAR[]"
      "Sequence:Utf8,Locus:Utf8,Exon:Uint32,Is_partial:Bool,ID:List<Utf8>")
check(cdna.positions.parquet ${POSITIONS_ROWS}
      "ID:VARCHAR,Feature:VARCHAR,Number:UINTEGER,Start:UINTEGER,Stop:UINTEGER,Is_partial:BOOLEAN"
      "ID:Utf8,Feature:Utf8,Number:Uint32,Start:Uint32,Stop:Uint32,Is_partial:Bool")
if(failed)
  message(FATAL_ERROR "DuckDB checks failed for:${failed}")
endif()
