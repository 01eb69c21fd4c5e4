# The layers' include roots keep a lower layer from including a higher one.
# Each test compiles one line with only the base layer's include root, as
# src/loxtyper/base itself is compiled: a base header is found, a typing header
# is not.
set(_layering_dir "${CMAKE_BINARY_DIR}/test-work/layering")
file(MAKE_DIRECTORY "${_layering_dir}")
file(WRITE "${_layering_dir}/includes_base.cpp" "#include \"loxtyper/base/result.hpp\"\n")
file(WRITE "${_layering_dir}/includes_typing.cpp" "#include \"loxtyper/typing/caller.hpp\"\n")
foreach(probe includes_base includes_typing)
  add_test(NAME layering_base_${probe}
           COMMAND "${CMAKE_CXX_COMPILER}" -std=c++20 -fsyntax-only "-I${LOXTYPER_LAYER_ROOT}/base"
                   "-I${CMAKE_BINARY_DIR}/generated" "${_layering_dir}/${probe}.cpp")
  set_tests_properties(layering_base_${probe} PROPERTIES LABELS layering TIMEOUT 120)
endforeach()
# Failing is not enough: it must fail because the higher layer's header is out of sight.
set_tests_properties(layering_base_includes_typing PROPERTIES
  PASS_REGULAR_EXPRESSION "loxtyper/typing/caller.hpp: No such file or directory")
