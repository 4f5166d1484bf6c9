# SPDX-License-Identifier: Apache-2.0
# Tests of the method rows and their parameter readers against a scripted BLE device.
vorn_gtest(vorn_methods_tests method_params_test.cc query_methods_test.cc print_method_test.cc
           records_json_test.cc list_method_test.cc
           LIBS vorn_methods vorn_mxw01_fake vorn_test_support)
vorn_use_asio(vorn_methods_tests)

# The methods through the real vornd, btvirt and the emulated printer (tests/testbed).
vorn_process_test(vornd_methods ${CMAKE_CURRENT_LIST_DIR}/vornd_methods_test.py)
