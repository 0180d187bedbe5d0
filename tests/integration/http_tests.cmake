# HTTP(S) transfers against nginx and a loopback server of canned answers.
if(NOT WIN32)
  vantor_test(NAME http_transfers_test
    SOURCES "${CMAKE_CURRENT_SOURCE_DIR}/http_transfers_test.cpp"
    LIBS platform
    LABELS integration)
endif()
