# vornctl: raster conversion, golden pictures, and the command line against a fake daemon.
vorn_gtest(vornctl_raster_test vornctl_raster_test.cc LIBS vornctl_core)
