# vistrel_add_test(NAME SOURCES ... LIBS ... [DISPLAY])
# DISPLAY marks tests that need an X display (GTK widgets, the web engine); they carry the
# label "display" and are only built with the GUI.
#
# Every test has a time limit: a test that hangs fails once it is reached instead of stalling
# the run. The limit is far beyond what any test needs (also under the sanitizers), so it only
# ends tests that would never end.
set(VISTREL_TEST_TIMEOUT 600 CACHE STRING "Seconds after which a running test is stopped and fails")

# Every test runs through this launcher, as on a fresh machine without a desktop session.
set(VISTREL_BARE_RUN ${PROJECT_SOURCE_DIR}/tests/bare/run)
function(vistrel_add_test name)
  cmake_parse_arguments(ARG "DISPLAY" "" "SOURCES;LIBS" ${ARGN})
  if(ARG_DISPLAY AND NOT VISTREL_GUI)
    return()
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  # Test discovery runs each test through the target's launcher (the property's name is from
  # cross-compiling, where the launcher is an emulator).
  set_target_properties(${name} PROPERTIES CROSSCOMPILING_EMULATOR ${VISTREL_BARE_RUN})
  target_compile_definitions(${name} PRIVATE
    VISTREL_FIXTURES="${PROJECT_SOURCE_DIR}/tests/fixtures"
    VISTREL_APP_PAGES="${PROJECT_SOURCE_DIR}/src/app/pages")
  # Display tests share one X server: one at a time, so no window opens over another test's
  # window while that test sends it pointer events or reads back what it shows.
  if(ARG_DISPLAY)
    gtest_discover_tests(${name} PROPERTIES LABELS display RUN_SERIAL TRUE TIMEOUT ${VISTREL_TEST_TIMEOUT}
                      DISCOVERY_TIMEOUT 60)
  else()
    gtest_discover_tests(${name} PROPERTIES LABELS plain TIMEOUT ${VISTREL_TEST_TIMEOUT}
                      DISCOVERY_TIMEOUT 60)
  endif()
endfunction()
