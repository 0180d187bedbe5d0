# vantor-server's integration tests: the launcher's own ServerLink and GameUpdater against it.
vantor_test(NAME server_integration_test
  SOURCES "${CMAKE_CURRENT_SOURCE_DIR}/server_accounts_test.cpp"
          "${CMAKE_CURRENT_SOURCE_DIR}/server_update_test.cpp"
          "${CMAKE_CURRENT_SOURCE_DIR}/server_bad_input_test.cpp"
          "${CMAKE_CURRENT_SOURCE_DIR}/server_queue_test.cpp"
          "${CMAKE_CURRENT_SOURCE_DIR}/server_pinning_test.cpp"
  LIBS server_core update net platform
  LABELS integration
  TIMEOUT 300)
