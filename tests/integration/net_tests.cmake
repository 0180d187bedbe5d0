# net: the transport and the account link over loopback ENet, against ScriptedPeer (tests/support/scripted_peer.h).
vantor_test(NAME net_integration_tests
  SOURCES "${CMAKE_CURRENT_LIST_DIR}/net_host_test.cpp" "${CMAKE_CURRENT_LIST_DIR}/net_link_test.cpp"
          "${PROJECT_SOURCE_DIR}/tests/support/scripted_peer.cpp"
  LIBS net LABELS integration)
