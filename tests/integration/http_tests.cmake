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
