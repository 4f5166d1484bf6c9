add_library(vorn_methods INTERFACE)
