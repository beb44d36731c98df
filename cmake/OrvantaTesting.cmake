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

# orvanta_label_targets(<label> <target>...): the targets the tests of <label> need, built together
# by the target check-<label> (the thread-sanitizer build makes only the labels it runs). Tests
# added with plain add_test name the programs they run here.
function(orvanta_label_targets label)
  if(NOT TARGET check-${label})
    add_custom_target(check-${label})
  endif()
  add_dependencies(check-${label} ${ARGN})
endfunction()

function(orvanta_add_test name)
  if(NOT ORVANTA_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "" "" "LABELS;SOURCES;LIBS;WRAPPER" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  set_property(GLOBAL APPEND PROPERTY ORVANTA_TEST_PROGRAMS ${name})
  foreach(label IN LISTS T_LABELS)
    orvanta_label_targets(${label} ${name})
  endforeach()
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gmock GTest::gtest_main)
  # gtest_discover_tests reads the emulator when it is called, so the wrapper is set first.
  if(T_WRAPPER)
    set_property(TARGET ${name} PROPERTY CROSSCOMPILING_EMULATOR
                 ${PROJECT_SOURCE_DIR}/tests/support/session.sh ${T_WRAPPER} --)
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES SKIP_RETURN_CODE 77
               SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]"
    TEST_PREFIX "${name}."
  )
  # List-valued properties (several labels, several variables) do not survive the discovery's
  # argument flattening; a file included after the discovered tests sets them on each test.
  set(properties_file "${CMAKE_CURRENT_BINARY_DIR}/${name}_properties.cmake")
  file(WRITE "${properties_file}"
    "foreach(t IN LISTS ${name}_TESTS)\n"
    "  set_tests_properties(\"\${t}\" PROPERTIES LABELS \"${T_LABELS}\"\n"
    "    ENVIRONMENT \"ORVANTA_SOURCE_DIR=${PROJECT_SOURCE_DIR};ORVANTA_BINARY_DIR=${PROJECT_BINARY_DIR}\")\n"
    "endforeach()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${properties_file}")
  # The whole program in one process, once in order and once shuffled: no case may lean on what
  # another left behind (a global setting, a once-per-process line, a file). Label "whole-program"
  # only, so a label's run (ctest -L take) and the sanitizer builds keep to the per-case runs.
  add_test(NAME ${name}.whole COMMAND ${name})
  add_test(NAME ${name}.shuffled COMMAND ${name} --gtest_shuffle)
  set_tests_properties(${name}.whole ${name}.shuffled PROPERTIES
    LABELS whole-program
    SKIP_RETURN_CODE 77
    TIMEOUT 1200
    ENVIRONMENT "ORVANTA_SOURCE_DIR=${PROJECT_SOURCE_DIR};ORVANTA_BINARY_DIR=${PROJECT_BINARY_DIR}")
  orvanta_label_targets(whole-program ${name})
endfunction()
