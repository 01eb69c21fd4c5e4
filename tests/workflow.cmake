# The cohort workflow (workflow/Snakefile) run end to end with Snakemake on
# samples made at test time. Its own program and label: it needs Snakemake,
# which only 'scripts/setup.sh --workflow' installs; without it the tests are
# reported as skipped with the reason.
file(GLOB LOXTYPER_WORKFLOW_TEST_SOURCES CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/workflow/*.cpp")
add_executable(workflow_tests ${LOXTYPER_WORKFLOW_TEST_SOURCES} ${LOXTYPER_TEST_SUPPORT})
target_compile_options(workflow_tests PRIVATE ${LOXTYPER_WARNINGS})
target_include_directories(workflow_tests PRIVATE "${CMAKE_CURRENT_SOURCE_DIR}")
target_link_libraries(workflow_tests PRIVATE loxtyper_cli PkgConfig::LIBXML2 GTest::gtest GTest::gtest_main)
target_compile_definitions(workflow_tests PRIVATE
  LOXTYPER_BIN="$<TARGET_FILE:loxtyper>"
  LOXTYPER_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
  LOXTYPER_SHARED_DIR="${LOXTYPER_SHARED_DIR}"
  LOXTYPER_TEST_WORK_DIR="${CMAKE_BINARY_DIR}/test-work")
add_dependencies(workflow_tests loxtyper)
add_dependencies(loxtyper_tests workflow_tests)
gtest_discover_tests(workflow_tests DISCOVERY_TIMEOUT 60
                     PROPERTIES TIMEOUT 900 LABELS workflow SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]")
