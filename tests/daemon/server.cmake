# SPDX-License-Identifier: Apache-2.0
# Unit tests of the daemon's own parts: options, log, socket file,
# dispatcher, connections, accept loop and shutdown.
vorn_gtest(daemon_server_test
  ${CMAKE_CURRENT_LIST_DIR}/options_test.cc
  ${CMAKE_CURRENT_LIST_DIR}/log_test.cc
  ${CMAKE_CURRENT_LIST_DIR}/socket_file_test.cc
  ${CMAKE_CURRENT_LIST_DIR}/dispatcher_test.cc
  ${CMAKE_CURRENT_LIST_DIR}/connection_test.cc
  ${CMAKE_CURRENT_LIST_DIR}/server_test.cc
  LIBS vorn_daemon vorn_test_support)
vorn_use_asio(daemon_server_test)

# The real vornd process on btvirt's emulated controllers (tests/testbed).
foreach(script vornd_startup vornd_socket vornd_connection vornd_shutdown)
  vorn_process_test(${script} ${CMAKE_CURRENT_LIST_DIR}/${script}_test.py)
endforeach()
