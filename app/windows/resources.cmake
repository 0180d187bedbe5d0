# VantorLauncher.exe's Windows resources (included by app/CMakeLists.txt in the Windows build):
# the icon, drawn from the logo by make_icon, a program of the build machine's own compiled here
# for it; the version information and the manifest, from the launcher's version and the maker's
# build settings (cmake/Version.cmake, cmake/BuildSettings.cmake).
enable_language(RC)

# The build machine's compiler and stb: the find modes of the cross build look only into the
# Windows prefixes, so both are searched for outside them.
find_program(VANTOR_HOST_CXX NAMES g++ c++ REQUIRED NO_CMAKE_FIND_ROOT_PATH)
find_path(VANTOR_HOST_STB_DIR stb_image_write.h PATHS /usr/include/stb REQUIRED NO_CMAKE_FIND_ROOT_PATH)

set(_windows "${CMAKE_CURRENT_BINARY_DIR}/windows")
set(_make_icon "${_windows}/make_icon")
add_custom_command(
  OUTPUT "${_make_icon}"
  COMMAND "${CMAKE_COMMAND}" -E make_directory "${_windows}"
  COMMAND "${VANTOR_HOST_CXX}" -std=c++20 -O2 -Wall -Wextra -Werror
          -I "${PROJECT_SOURCE_DIR}" -I "${PROJECT_SOURCE_DIR}/gfx" -isystem "${VANTOR_HOST_STB_DIR}"
          "${CMAKE_CURRENT_SOURCE_DIR}/windows/make_icon.cpp" -o "${_make_icon}"
  DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/windows/make_icon.cpp" "${PROJECT_SOURCE_DIR}/ui/logo.h"
  COMMENT "Building make_icon for the build machine")
set(VANTOR_ICON_FILE "${_windows}/vantor.ico")
add_custom_command(
  OUTPUT "${VANTOR_ICON_FILE}"
  COMMAND "${_make_icon}" "${VANTOR_ICON_FILE}"
  DEPENDS "${_make_icon}"
  COMMENT "Drawing the launcher's icon")

set(VANTOR_MANIFEST_FILE "${_windows}/launcher.manifest")
configure_file(windows/launcher.manifest.in "${VANTOR_MANIFEST_FILE}" @ONLY)
configure_file(windows/launcher.rc.in "${_windows}/launcher.rc" @ONLY)
# windres reads the icon and the manifest while it compiles the script.
set_source_files_properties("${_windows}/launcher.rc" PROPERTIES
  OBJECT_DEPENDS "${VANTOR_ICON_FILE};${VANTOR_MANIFEST_FILE}")
target_sources(VantorLauncher PRIVATE "${_windows}/launcher.rc")
