# SPDX-License-Identifier: Apache-2.0
# The printer methods (queries, paper motion, printing, the list of printers in range) and their parameter
# readers. The routing table that names them (routes.cc) is built with the daemon.
add_library(vorn_methods STATIC
  params.cc printer_link.cc query_methods.cc print_method.cc records_json.cc list_method.cc)
target_link_libraries(vorn_methods PUBLIC vorn_mxw01 vorn_base64 vorn_ipc vorn_async)
vorn_use_asio(vorn_methods)
