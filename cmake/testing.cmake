find_package(GTest REQUIRED)
include(GoogleTest)

# ql_add_test(<name> SOURCES a.cpp b.cpp LIBS lib1 lib2)
function(ql_add_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} ql_test_support GTest::gtest GTest::gmock GTest::gtest_main ql_warnings)
  # The guard runs the listing and every test case (GoogleTest puts the "emulator" in front of both).
  set_target_properties(${name} PROPERTIES CROSSCOMPILING_EMULATOR ${QL_TEST_GUARD})
  add_dependencies(${name} ql-test-guard)
  # Listing the cases happens while ctest starts, beside other builds: allow for a busy machine.
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 120)
endfunction()
