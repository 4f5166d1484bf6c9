# SPDX-License-Identifier: Apache-2.0
# Tests of the emulated printer: its pure parts here, the whole program against btvirt
# in sim_process_test.py.
find_package(PNG REQUIRED)
vorn_gtest(mxw01_sim_tests
  sim_att_server_test.cc
  sim_command_frames_test.cc
  sim_print_job_test.cc
  sim_options_test.cc
  sim_printer_model_test.cc
  sim_print_head_test.cc
  sim_advertising_test.cc
  LIBS mxw01_sim_core PNG::PNG)
target_include_directories(mxw01_sim_tests PRIVATE ${CMAKE_SOURCE_DIR})
vorn_use_asio(mxw01_sim_tests)

vorn_process_test(mxw01_sim_process_test ${CMAKE_CURRENT_SOURCE_DIR}/sim_process_test.py)
vorn_process_test(mxw01_sim_daemon_test ${CMAKE_CURRENT_SOURCE_DIR}/sim_daemon_test.py)
vorn_process_test(mxw01_sim_wait_test ${CMAKE_CURRENT_SOURCE_DIR}/sim_wait_test.py)
