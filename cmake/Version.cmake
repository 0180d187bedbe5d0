# The launcher's version as players see it and the id of its build, compared with the release's
# "launcher.txt": change them here for a new launcher. CMake hands them to the code
# (generated/build_settings.h), to the Windows resources and to the scripts, which read
# generated/versions.env of the build folder instead of reading the sources.

set(VANTOR_LAUNCHER_VERSION "v1.04.01")
set(VANTOR_LAUNCHER_BUILD_ID "0002bbf29e6c")

if(NOT VANTOR_LAUNCHER_VERSION MATCHES "^v([0-9]+)\\.([0-9]+)\\.([0-9]+)$")
  message(FATAL_ERROR "VANTOR_LAUNCHER_VERSION must read vMAJOR.MINOR.PATCH, got \"${VANTOR_LAUNCHER_VERSION}\"")
endif()
# Windows' four-part number of the same version ("v1.04.01" is 1.4.1.0).
math(EXPR _major "${CMAKE_MATCH_1}")
math(EXPR _minor "${CMAKE_MATCH_2}")
math(EXPR _patch "${CMAKE_MATCH_3}")
set(VANTOR_LAUNCHER_VERSION_NUMBERS "${_major},${_minor},${_patch},0")
set(VANTOR_LAUNCHER_VERSION_DOTTED "${_major}.${_minor}.${_patch}.0")
if(NOT VANTOR_LAUNCHER_BUILD_ID MATCHES "^[0-9a-z]+$")
  message(FATAL_ERROR "VANTOR_LAUNCHER_BUILD_ID must be 12 lowercase letters and digits, got \"${VANTOR_LAUNCHER_BUILD_ID}\"")
endif()
string(LENGTH "${VANTOR_LAUNCHER_BUILD_ID}" _len)
if(NOT _len EQUAL 12)
  message(FATAL_ERROR "VANTOR_LAUNCHER_BUILD_ID must be 12 characters, got ${_len}")
endif()

configure_file("${CMAKE_CURRENT_LIST_DIR}/versions.env.in" "${PROJECT_BINARY_DIR}/generated/versions.env" @ONLY)
