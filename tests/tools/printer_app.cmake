# SPDX-License-Identifier: Apache-2.0
# vorn-printer-app: its pure parts, and the whole application over IPP, behind a real
# cupsd, and in a browser, with vornd and the emulated printer on btvirt behind it.
vorn_gtest(printer_app_test printer_app_test.cc LIBS vorn_printer_app_core)
vorn_process_test(printer_app_ipp_test ${CMAKE_CURRENT_LIST_DIR}/printer_app_ipp_test.py)
vorn_process_test(printer_app_cups_test ${CMAKE_CURRENT_LIST_DIR}/printer_app_cups_test.py)
vorn_process_test(printer_app_web_test ${CMAKE_CURRENT_LIST_DIR}/printer_app_web_test.py)
vorn_process_test(printer_app_faults_test ${CMAKE_CURRENT_LIST_DIR}/printer_app_faults_test.py)
