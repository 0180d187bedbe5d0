# vantor-server's integration tests: the launcher's own ServerLink and GameUpdater against it.
vantor_test(NAME server_integration_test
  SOURCES "${CMAKE_CURRENT_SOURCE_DIR}/server_accounts_test.cpp"
          "${CMAKE_CURRENT_SOURCE_DIR}/server_update_test.cpp"
          "${CMAKE_CURRENT_SOURCE_DIR}/server_bad_input_test.cpp"
          "${CMAKE_CURRENT_SOURCE_DIR}/server_queue_test.cpp"
          "${CMAKE_CURRENT_SOURCE_DIR}/server_pinning_test.cpp"
          "${CMAKE_CURRENT_SOURCE_DIR}/server_objects_test.cpp"
          "${CMAKE_CURRENT_SOURCE_DIR}/server_chunked_update_test.cpp"
  LIBS server_core update net platform
  LABELS integration server
  TIMEOUT 300)

# /metrics: the counters a download and log-ins move, promtool's check and a real Prometheus's
# scrape (each started by the test; skipped, saying why, where they are not installed).
vantor_test(NAME server_metrics_test
  SOURCES "${CMAKE_CURRENT_SOURCE_DIR}/server_metrics_test.cpp"
  LIBS server_core update net platform
  LABELS integration
  TIMEOUT 180)

# The account store on both databases: the SQLite file and a PostgreSQL server the test starts
# itself (Unix socket only; skipped, saying why, where PostgreSQL is not installed).
vantor_test(NAME account_store_test
  SOURCES "${CMAKE_CURRENT_SOURCE_DIR}/account_store_test.cpp"
  LIBS server_core PkgConfig::SQLITE
  LABELS integration postgres
  TIMEOUT 120)

# Two vantor-server processes sharing one PostgreSQL database (the test starts its own server).
vantor_test(NAME shared_database_test
  SOURCES "${CMAKE_CURRENT_SOURCE_DIR}/shared_database_test.cpp"
  LIBS server_core update net platform
  LABELS integration postgres server
  TIMEOUT 180)

# vantor-server run as an operator runs it (child processes from build/bin).
vantor_test(NAME server_operator_test
  SOURCES "${CMAKE_CURRENT_SOURCE_DIR}/server_operator_test.cpp"
  LIBS update net platform
  LABELS integration server
  TIMEOUT 300)
if(TARGET vantor-server AND TARGET vantor-release)
  add_dependencies(server_operator_test vantor-server vantor-release)
endif()

# vantor-server as a system service: the unit in server/contrib (systemd-analyze verify, skipped
# where it is missing) and the notifications the server sends to NOTIFY_SOCKET.
vantor_test(NAME server_service_test
  SOURCES "${CMAKE_CURRENT_SOURCE_DIR}/server_service_test.cpp"
  LIBS server_core update net platform
  LABELS integration
  TIMEOUT 120)
if(TARGET vantor-server AND TARGET vantor-release)
  add_dependencies(server_service_test vantor-server vantor-release)
endif()

# The launcher's updater with HTTP mirrors (a real nginx the test starts; skipped, saying why,
# where it is not installed) in front of vantor-server.
if(NOT WIN32)
  vantor_test(NAME mirror_update_test
    SOURCES "${CMAKE_CURRENT_SOURCE_DIR}/mirror_update_test.cpp"
    LIBS server_core update net platform
    LABELS integration
    TIMEOUT 300)
endif()
