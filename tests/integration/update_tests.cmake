# The game updater against a scripted server and against vantor-server, over loopback.
vantor_test(NAME update_session_test
  SOURCES "${CMAKE_CURRENT_SOURCE_DIR}/update_session_test.cpp"
  LIBS update net platform
  LABELS integration)

# Runs build/bin/vantor-server and vantor-release as child processes.
vantor_test(NAME update_server_test
  SOURCES "${CMAKE_CURRENT_SOURCE_DIR}/update_server_test.cpp"
  LIBS update net platform
  LABELS integration server)
if(TARGET vantor-server AND TARGET vantor-release)
  add_dependencies(update_server_test vantor-server vantor-release)
endif()
