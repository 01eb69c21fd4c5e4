# The report page opened in a real browser (Chromium's headless shell, which
# 'scripts/setup.sh --test-deps' installs): its DOM holds every locus section
# and its screenshot is not blank. Without the browser the tests are reported
# as skipped with the reason.
file(GLOB LOXTYPER_BROWSER_TEST_SOURCES CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/browser/*.cpp")
add_executable(browser_tests ${LOXTYPER_BROWSER_TEST_SOURCES} ${LOXTYPER_TEST_SUPPORT})
target_compile_options(browser_tests PRIVATE ${LOXTYPER_WARNINGS})
target_include_directories(browser_tests PRIVATE "${CMAKE_CURRENT_SOURCE_DIR}")
target_link_libraries(browser_tests PRIVATE loxtyper_cli PkgConfig::LIBXML2 ZLIB::ZLIB GTest::gtest GTest::gtest_main)
target_compile_definitions(browser_tests PRIVATE
  LOXTYPER_BIN="$<TARGET_FILE:loxtyper>"
  LOXTYPER_SHARED_DIR="${LOXTYPER_SHARED_DIR}"
  LOXTYPER_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
  LOXTYPER_TEST_WORK_DIR="${CMAKE_BINARY_DIR}/test-work")
add_dependencies(browser_tests loxtyper)
add_dependencies(loxtyper_tests browser_tests)
gtest_discover_tests(browser_tests DISCOVERY_TIMEOUT 60
                     PROPERTIES TIMEOUT 600 LABELS browser SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]")
