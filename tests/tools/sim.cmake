# Tests of the emulated printer: its pure parts here, the whole program against btvirt
# in sim_process_test.py.
vorn_gtest(mxw01_sim_tests
  sim_att_server_test.cc
  LIBS mxw01_sim_core)
target_include_directories(mxw01_sim_tests PRIVATE ${CMAKE_SOURCE_DIR})
vorn_use_asio(mxw01_sim_tests)

vorn_process_test(mxw01_sim_process_test ${CMAKE_CURRENT_SOURCE_DIR}/sim_process_test.py)
