# Builds the three reference tables of one IPD-IMGT/HLA release with the
# program's make-dbs and checks each with DuckDB: names, order and types of
# the columns, row counts, one row group, ZSTD, and the ARROW:schema types.
#   cmake -DNODE=... -DLOXTYPER=<program> -DSCRIPT=<check_parquet.mjs> -DIMGT=<hla.dat[.gz]> -DWORK=<dir>
#         -DGDNA_ROWS=n -DSEQUENCES_ROWS=n -DPOSITIONS_ROWS=n [-DRELEASE=text] [-DGROUPS_DIR=<wmda folder>]
#         -P check_tables.cmake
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

# groups.parquet, when the release folder has its group files: one row per
# allele name of the two files, and ten names of the G file with their
# groups, both taken from the files here, independently of the program.
if(GROUPS_DIR AND EXISTS "${GROUPS_DIR}/hla_nom_g.txt")
  set(names "")
  set(grouped "")
  foreach(kind g p)
    file(READ "${GROUPS_DIR}/hla_nom_${kind}.txt" text)
    string(REPLACE ";" "|" text "${text}")
    string(REPLACE "\n" ";" lines "${text}")
    foreach(line IN LISTS lines)
      if(line STREQUAL "" OR line MATCHES "^#")
        continue()
      endif()
      string(REPLACE "|" ";" fields "${line}")
      list(GET fields 0 locus)
      list(GET fields 1 members)
      list(LENGTH fields nfields)
      set(group "")
      if(nfields GREATER 2)
        list(GET fields 2 group)
      endif()
      string(REPLACE "/" ";" members "${members}")
      foreach(m IN LISTS members)
        list(APPEND names "HLA-${locus}${m}")
        if(kind STREQUAL "g" AND NOT group STREQUAL "")
          list(APPEND grouped "HLA-${locus}${m}=HLA-${locus}${group}")
        endif()
      endforeach()
    endforeach()
  endforeach()
  list(REMOVE_DUPLICATES names)
  list(LENGTH names groups_rows)
  list(LENGTH grouped ngrouped)
  math(EXPR step "${ngrouped} / 10")
  set(in_list "")
  set(expected_rows "")
  set(picked "")
  foreach(k RANGE 0 9)
    math(EXPR at "${k} * ${step}")
    list(GET grouped ${at} pair)
    list(APPEND picked "${pair}")
  endforeach()
  list(SORT picked)
  foreach(pair IN LISTS picked)
    string(REPLACE "=" ";" pair "${pair}")
    list(GET pair 0 allele)
    list(GET pair 1 group)
    if(NOT in_list STREQUAL "")
      string(APPEND in_list ",")
      string(APPEND expected_rows ",")
    endif()
    string(APPEND in_list "'${allele}'")
    string(APPEND expected_rows "{\"Allele\":\"${allele}\",\"G_group\":\"${group}\"}")
  endforeach()
  file(WRITE "${WORK}/groups_expect.json"
       "{\"queries\":[{\"sql\":\"SELECT Allele, G_group FROM t WHERE Allele IN (${in_list}) ORDER BY Allele\","
       "\"rows\":[${expected_rows}]}]}")
  execute_process(COMMAND "${NODE}" "${SCRIPT}" "${WORK}/groups.parquet" --expect "${WORK}/groups_expect.json"
                          --rows ${groups_rows} --row-groups 1 --compression ZSTD
                          --columns "Allele:VARCHAR,G_group:VARCHAR,P_group:VARCHAR"
                          --arrow-schema "Allele:Utf8,G_group:Utf8,P_group:Utf8" --created-by "loxtyper version"
                          ${key_value}
                  RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "DuckDB check failed for groups.parquet (${groups_rows} rows expected)")
  endif()
  message(STATUS "groups.parquet: ${groups_rows} rows, ten names checked")
endif()
