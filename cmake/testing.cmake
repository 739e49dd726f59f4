find_package(GTest REQUIRED)
include(GoogleTest)

# A build that runs only some suites (the tsan preset) names their executables here; the others stay
# out of the default build and out of ctest. Empty: every suite.
set(QL_TEST_ONLY "" CACHE STRING "Test executables to build and register (a list); empty means all")
# Builds every registered suite: `cmake --build --preset <name> --target ql_tests`.
add_custom_target(ql_tests)

# The launcher's version as this build sets it, for tests that check where it shows (and its three
# numbers): a test names the launcher's own version only through these.
string(REGEX MATCH "^([0-9]+)\\.([0-9]+)\\.([0-9]+)$" ql_test_version "${QL_APP_VERSION}")
if(NOT ql_test_version)
  message(FATAL_ERROR "QL_APP_VERSION \"${QL_APP_VERSION}\" is not MAJOR.MINOR.PATCH")
endif()
add_library(ql_test_app_version INTERFACE)
target_compile_definitions(ql_test_app_version INTERFACE
  QL_TEST_APP_VERSION="${QL_APP_VERSION}"
  QL_TEST_APP_VERSION_PARTS=${CMAKE_MATCH_1},${CMAKE_MATCH_2},${CMAKE_MATCH_3})

# ql_add_test(<name> SOURCES a.cpp b.cpp LIBS lib1 lib2)
function(ql_add_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  if(QL_TEST_ONLY AND NOT name IN_LIST QL_TEST_ONLY)
    add_executable(${name} EXCLUDE_FROM_ALL ${T_SOURCES})
  else()
    add_executable(${name} ${T_SOURCES})
    # Listing the cases happens while ctest starts, beside other builds: allow for a busy machine.
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 120)
    add_dependencies(ql_tests ${name})
  endif()
  target_link_libraries(${name} PRIVATE ${T_LIBS} ql_test_support GTest::gtest GTest::gmock GTest::gtest_main ql_warnings)
  # The guard runs the listing and every test case (GoogleTest puts the "emulator" in front of both).
  set_target_properties(${name} PROPERTIES CROSSCOMPILING_EMULATOR ${QL_TEST_GUARD})
  add_dependencies(${name} ql-test-guard)
endfunction()
