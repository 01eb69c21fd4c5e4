# The layers' include roots keep a lower layer from including a higher one.
# Each probe compiles one include line with the include directories of one
# layer's library, as that layer's own sources are compiled: the layer's own
# header is found, the header of a layer it does not depend on is not.
set(_layering_dir "${CMAKE_BINARY_DIR}/test-work/layering")
file(MAKE_DIRECTORY "${_layering_dir}")

# layer | a header of its own (found) | headers of layers it must not see
set(_layering_cases
  "base|base/result.hpp|io/fasta.hpp,typing/caller.hpp"
  "io|io/fasta.hpp|parquet/parquet.hpp"
  "parquet|parquet/parquet.hpp|reference/database.hpp"
  "reference|reference/database.hpp|carried/tables.hpp"
  "carried|carried/tables.hpp|align/aligners.hpp"
  "align|align/aligners.hpp|typing/caller.hpp"
  "typing|typing/caller.hpp|reads/call_locus.hpp,assembly/extraction.hpp"
  "assembly|assembly/extraction.hpp|typing/caller.hpp,reads/call_locus.hpp"
  "reads|reads/call_locus.hpp|assembly/extraction.hpp")

function(_layering_probe layer header expect_found)
  string(MAKE_C_IDENTIFIER "${layer}_${header}" id)
  file(WRITE "${_layering_dir}/${id}.cpp" "#include \"loxtyper/${header}\"\n")
  set(includes "$<TARGET_PROPERTY:loxtyper_${layer},INCLUDE_DIRECTORIES>")
  add_test(NAME layering_${id}
           COMMAND "${CMAKE_CXX_COMPILER}" -std=c++20 -fsyntax-only "-I$<JOIN:${includes},;-I>"
                   "${_layering_dir}/${id}.cpp"
           COMMAND_EXPAND_LISTS)
  set_tests_properties(layering_${id} PROPERTIES LABELS layering TIMEOUT 120)
  if(NOT expect_found)
    # Failing is not enough: it must fail because the header is out of sight.
    set_tests_properties(layering_${id} PROPERTIES
      PASS_REGULAR_EXPRESSION "loxtyper/${header}: No such file or directory")
  endif()
endfunction()

foreach(case IN LISTS _layering_cases)
  string(REPLACE "|" ";" fields "${case}")
  list(GET fields 0 layer)
  list(GET fields 1 own)
  list(GET fields 2 hidden)
  _layering_probe(${layer} ${own} TRUE)
  string(REPLACE "," ";" hidden "${hidden}")
  foreach(header IN LISTS hidden)
    _layering_probe(${layer} ${header} FALSE)
  endforeach()
endforeach()
