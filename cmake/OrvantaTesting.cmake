# orvanta_add_test(<name> LABELS <label>... SOURCES <file>... LIBS <target>... [WRAPPER <args>...])
#
# One GoogleTest executable whose cases are registered with CTest one by one and carry the
# given labels (ctest -L <label>). WRAPPER runs each case through tests/support/session.sh with
# the given options (for example WRAPPER --x11 --pulse), which starts a private display or
# sound server for the test and stops it afterwards.
if(ORVANTA_BUILD_TESTS)
  enable_testing()
  find_package(GTest REQUIRED)
  include(GoogleTest)
endif()

function(orvanta_add_test name)
  if(NOT ORVANTA_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "" "" "LABELS;SOURCES;LIBS;WRAPPER" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gmock GTest::gtest_main)
  # gtest_discover_tests reads the emulator when it is called, so the wrapper is set first.
  if(T_WRAPPER)
    set_property(TARGET ${name} PROPERTY CROSSCOMPILING_EMULATOR
                 ${PROJECT_SOURCE_DIR}/tests/support/session.sh ${T_WRAPPER} --)
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    PROPERTIES LABELS "${T_LABELS}"
               # One variable per property: a ";" inside a property value does not survive
               # test discovery.
               ENVIRONMENT "ORVANTA_SOURCE_DIR=${PROJECT_SOURCE_DIR}"
               ENVIRONMENT_MODIFICATION "ORVANTA_BINARY_DIR=set:${PROJECT_BINARY_DIR}"
               SKIP_RETURN_CODE 77
               SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]"
    TEST_PREFIX "${name}."
  )
endfunction()
