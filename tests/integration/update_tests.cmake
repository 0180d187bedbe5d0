# The game updater against a scripted server and against vantor-server, over loopback.
vantor_test(NAME update_session_test
  SOURCES "${CMAKE_CURRENT_SOURCE_DIR}/update_session_test.cpp"
  LIBS update net platform
  LABELS integration)
