# Each folder of src/loxtyper is one library, and it sees only its own headers and
# those of the layers it links. A layer's include root is a folder in the build
# tree that holds a link to that layer alone, so `#include "loxtyper/typing/..."`
# from src/loxtyper/base cannot resolve: a lower layer including a higher one
# fails to compile instead of quietly knotting the layers together.
set(LOXTYPER_LAYER_ROOT "${CMAKE_BINARY_DIR}/layers")

# loxtyper_layer(<name> SOURCES <file>... [GENERATED <path>...] [DEPENDS <layer>...] [LIBS <target>...])
# Defines the static library loxtyper_<name> from src/loxtyper/<name>/<file>
# and the generated files named by their full paths.
function(loxtyper_layer name)
  cmake_parse_arguments(L "" "" "SOURCES;GENERATED;DEPENDS;LIBS" ${ARGN})
  set(dir "${CMAKE_SOURCE_DIR}/src/loxtyper/${name}")
  set(root "${LOXTYPER_LAYER_ROOT}/${name}")
  file(MAKE_DIRECTORY "${root}/loxtyper")
  file(CREATE_LINK "${dir}" "${root}/loxtyper/${name}" SYMBOLIC)
  list(TRANSFORM L_SOURCES PREPEND "${dir}/")
  add_library(loxtyper_${name} STATIC ${L_SOURCES} ${L_GENERATED})
  target_include_directories(loxtyper_${name} PUBLIC "${root}")
  target_compile_options(loxtyper_${name} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:${LOXTYPER_WARNINGS}>)
  list(TRANSFORM L_DEPENDS PREPEND "loxtyper_")
  target_link_libraries(loxtyper_${name} PUBLIC ${L_DEPENDS} ${L_LIBS})
endfunction()
