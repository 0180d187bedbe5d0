# The WAN path of the tests and benches: wan-forwarder (build/bin) joins two network namespaces
# through TUN devices (tests/support/wan_link.h); its own test needs root and skips without it.
# Linux only: it is made of TUN devices and network namespaces.
if(WIN32)
  return()
endif()
add_executable(wan-forwarder "${PROJECT_SOURCE_DIR}/tests/support/wan_forwarder.cpp")
find_package(Threads REQUIRED)
target_link_libraries(wan-forwarder PRIVATE Threads::Threads)

vantor_test(NAME wan_link_test
  SOURCES "${CMAKE_CURRENT_LIST_DIR}/wan_link_test.cpp"
  LIBS platform LABELS integration)
add_dependencies(wan_link_test wan-forwarder)

# MirrorSource against nginx across a lossy path (nginx and root, else it skips).
vantor_test(NAME mirror_wan_test
  SOURCES "${CMAKE_CURRENT_LIST_DIR}/mirror_wan_test.cpp"
  LIBS update net platform LABELS integration)
add_dependencies(mirror_wan_test wan-forwarder)

# MirrorSource splitting a range that lags, against nginx of the test's own on loopback.
vantor_test(NAME mirror_split_test
  SOURCES "${CMAKE_CURRENT_LIST_DIR}/mirror_split_test.cpp"
  LIBS update net platform LABELS integration)
