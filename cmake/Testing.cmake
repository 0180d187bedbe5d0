# vantor_test(NAME name SOURCES ... LIBS ... [LABELS ...] [DISPLAY] [RUN_WITH command...] [TIMEOUT s])
# Builds a GoogleTest program and registers each of its cases with CTest.
# DISPLAY runs it under its own Xvfb (tests/with-xvfb picks a free display number).
# RUN_WITH runs it through a command of the Linux side (such as tests/with-nginx), before Xvfb
# and Wine.
function(vantor_test)
  cmake_parse_arguments(T "DISPLAY" "NAME;TIMEOUT" "SOURCES;LIBS;LABELS;RUN_WITH" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main GTest::gmock)
  target_compile_definitions(${T_NAME} PRIVATE
    VANTOR_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    VANTOR_TEST_DATA_DIR="${PROJECT_SOURCE_DIR}/tests/data"
    VANTOR_BIN_DIR="${PROJECT_BINARY_DIR}/bin"
    VANTOR_EXE_SUFFIX="${CMAKE_EXECUTABLE_SUFFIX}")
  if(NOT T_LABELS)
    set(T_LABELS unit)
  endif()
  if("server" IN_LIST T_LABELS AND TARGET server_tests)
    add_dependencies(server_tests ${T_NAME})
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  set(_run_with ${T_RUN_WITH})
  if(T_DISPLAY)
    list(APPEND T_LABELS display)
    list(APPEND _run_with "${PROJECT_SOURCE_DIR}/tests/with-xvfb")
  endif()
  if(_run_with)
    if(CMAKE_CROSSCOMPILING)
      list(APPEND _run_with ${CMAKE_CROSSCOMPILING_EMULATOR})
    endif()
    set_target_properties(${T_NAME} PROPERTIES CROSSCOMPILING_EMULATOR "${_run_with}")
  endif()
  if(CMAKE_CROSSCOMPILING)
    # Under Wine each start of a program costs a fresh prefix and a wineserver, so a Windows test
    # program is one CTest test that runs all its cases in one prefix.
    list(APPEND T_LABELS windows)
    list(JOIN T_LABELS "-" _label)
    add_test(NAME ${T_NAME} COMMAND ${T_NAME} --gtest_brief=1 WORKING_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}")
    set_tests_properties(${T_NAME} PROPERTIES LABELS "${_label}" TIMEOUT 900)
    return()
  endif()
  # gtest_discover_tests splits a list-valued property into separate arguments, so the labels
  # travel as one name joined with "-" ("unit-display"); ctest -L takes a regular expression,
  # so -L display and -L unit both still select it.
  list(JOIN T_LABELS "-" _label)
  gtest_discover_tests(${T_NAME}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    WORKING_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}"
    PROPERTIES LABELS "${_label}" TIMEOUT ${T_TIMEOUT})
endfunction()
