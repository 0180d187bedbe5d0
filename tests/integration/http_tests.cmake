# HttpTransfers on both systems, against a real nginx that tests/with-nginx starts on the Linux
# side beside the test program (a Windows one under Wine reaches it over loopback), and against
# loopback servers of the test's own: whole bodies, ranges, redirects, time limits, certificates.
vantor_test(NAME http_transfers_test
  SOURCES "${CMAKE_CURRENT_SOURCE_DIR}/http_transfers_test.cpp" "${CMAKE_CURRENT_SOURCE_DIR}/http_get_test.cpp"
  LIBS platform
  LABELS integration
  RUN_WITH "${PROJECT_SOURCE_DIR}/tests/with-nginx")
if(WIN32)
  target_link_libraries(http_transfers_test PRIVATE ws2_32)
endif()
# The proxy the system names (the http_proxy variable on Linux and under Wine) is followed.
set(_http_proxy_run "${PROJECT_SOURCE_DIR}/tests/with-nginx" --proxy)
set(_http_proxy_label integration)
if(CMAKE_CROSSCOMPILING)
  list(APPEND _http_proxy_run ${CMAKE_CROSSCOMPILING_EMULATOR})
  set(_http_proxy_label integration-windows)
endif()
add_test(NAME http_transfers_proxy_test
  COMMAND ${_http_proxy_run} "$<TARGET_FILE:http_transfers_test>" --gtest_filter=HttpGet.TheProxyTheSystemNamesIsFollowed)
set_tests_properties(http_transfers_proxy_test PROPERTIES LABELS ${_http_proxy_label}
                     TIMEOUT 120 SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]")

# MirrorSource's objects from nginx mirrors, with a scripted game server, on both systems.
vantor_test(NAME mirror_source_test
  SOURCES "${CMAKE_CURRENT_SOURCE_DIR}/mirror_source_test.cpp"
  LIBS update net platform
  LABELS integration
  RUN_WITH "${PROJECT_SOURCE_DIR}/tests/with-nginx")
if(WIN32)
  target_link_libraries(mirror_source_test PRIVATE ws2_32)
endif()
