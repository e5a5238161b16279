# vistrel_add_test(NAME SOURCES ... LIBS ... [DISPLAY])
# DISPLAY marks tests that need an X display (GTK widgets, the web engine); they carry the
# label "display" so the sanitizer run can leave them out, and are only built with the GUI.
function(vistrel_add_test name)
  cmake_parse_arguments(ARG "DISPLAY" "" "SOURCES;LIBS" ${ARGN})
  if(ARG_DISPLAY AND NOT VISTREL_GUI)
    return()
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE
    VISTREL_FIXTURES="${PROJECT_SOURCE_DIR}/tests/fixtures"
    VISTREL_APP_PAGES="${PROJECT_SOURCE_DIR}/src/app/pages")
  # Display tests share one X server: one at a time, so no window opens over another test's
  # window while that test sends it pointer events or reads back what it shows.
  if(ARG_DISPLAY)
    gtest_discover_tests(${name} PROPERTIES LABELS display RUN_SERIAL TRUE DISCOVERY_TIMEOUT 60)
  else()
    gtest_discover_tests(${name} PROPERTIES LABELS plain DISCOVERY_TIMEOUT 60)
  endif()
endfunction()
