# SPDX-License-Identifier: Apache-2.0
# vornctl: raster conversion, golden pictures, and the command line against a fake daemon.
vorn_gtest(vornctl_raster_test vornctl_raster_test.cc LIBS vornctl_core)
vorn_gtest(vornctl_convert_test vornctl_convert_test.cc LIBS vornctl_core)
target_compile_definitions(vornctl_convert_test PRIVATE
  VORNCTL_TEST_DATA="${CMAKE_CURRENT_SOURCE_DIR}/data/vornctl")
vorn_gtest(vornctl_jobs_test vornctl_jobs_test.cc LIBS vornctl_core)
vorn_gtest(vornctl_state_test vornctl_state_test.cc LIBS vornctl_core)
vorn_gtest(vornctl_cli_test vornctl_cli_test.cc LIBS vornctl_core vorn_base64)
target_compile_definitions(vornctl_cli_test PRIVATE VORNCTL_PROGRAM="$<TARGET_FILE:vornctl>")
add_dependencies(vornctl_cli_test vornctl)
vorn_process_test(vornctl_printer_test ${CMAKE_CURRENT_SOURCE_DIR}/vornctl_printer_test.py)
vorn_process_test(vornctl_socket_test ${CMAKE_CURRENT_SOURCE_DIR}/vornctl_socket_test.py)
vorn_gtest(vornctl_drawing_test vornctl_drawing_test.cc LIBS vornctl_core)
vorn_gtest(vornctl_qr_test vornctl_qr_test.cc LIBS vornctl_core)
vorn_gtest(vornctl_preview_test vornctl_preview_test.cc LIBS vornctl_core)
target_compile_definitions(vornctl_preview_test PRIVATE
  VORNCTL_TEST_DATA="${CMAKE_CURRENT_SOURCE_DIR}/data/vornctl" VORNCTL_PROGRAM="$<TARGET_FILE:vornctl>")
add_dependencies(vornctl_preview_test vornctl)
vorn_process_test(vornctl_paper_test ${CMAKE_CURRENT_SOURCE_DIR}/vornctl_paper_test.py)
