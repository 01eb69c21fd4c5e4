# Each folder of src/utils is one library, and it sees only its own headers and
# those of the layers it links. A layer's include root is a folder in the build
# tree that holds a link to that layer alone, so `#include "utils/typing/..."`
# from src/utils/base cannot resolve: a lower layer including a higher one
# fails to compile instead of quietly knotting the layers together.
set(LOXTYPER_LAYER_ROOT "${CMAKE_BINARY_DIR}/layers")

# loxtyper_layer(<name> SOURCES <file>... [DEPENDS <layer>...] [LIBS <target>...])
# Defines the static library loxtyper_<name> from src/utils/<name>/<file>.
function(loxtyper_layer name)
  cmake_parse_arguments(L "" "" "SOURCES;DEPENDS;LIBS" ${ARGN})
  set(dir "${CMAKE_SOURCE_DIR}/src/utils/${name}")
  set(root "${LOXTYPER_LAYER_ROOT}/${name}")
  file(MAKE_DIRECTORY "${root}/utils")
  file(CREATE_LINK "${dir}" "${root}/utils/${name}" SYMBOLIC)
  list(TRANSFORM L_SOURCES PREPEND "${dir}/")
  add_library(loxtyper_${name} STATIC ${L_SOURCES})
  target_include_directories(loxtyper_${name} PUBLIC "${root}")
  target_compile_options(loxtyper_${name} PRIVATE ${LOXTYPER_WARNINGS})
  list(TRANSFORM L_DEPENDS PREPEND "loxtyper_")
  target_link_libraries(loxtyper_${name} PUBLIC ${L_DEPENDS} ${L_LIBS})
endfunction()
