# SPDX-License-Identifier: Apache-2.0
# Asio is header-only and slow to compile. Every target that includes it shares one
# precompiled header, so a change to one file rebuilds in seconds.
add_library(vorn_asio INTERFACE)
# Asio keeps two freed coroutine frames a thread for reuse; a raster write nests three
# (the GATT write, the L2CAP send, the ACL send) and waits on a fourth, so with two the
# innermost frame is allocated afresh for every write. Every target takes Asio from
# here, so the count is one for the whole program.
target_compile_definitions(vorn_asio INTERFACE ASIO_STANDALONE ASIO_NO_DEPRECATED
  ASIO_RECYCLING_ALLOCATOR_CACHE_SIZE=4)
find_package(Threads REQUIRED)
target_link_libraries(vorn_asio INTERFACE Threads::Threads)

add_library(vorn_asio_pch STATIC ${CMAKE_SOURCE_DIR}/cmake/asio_pch.cc)
target_link_libraries(vorn_asio_pch PUBLIC vorn_asio)
target_precompile_headers(vorn_asio_pch PRIVATE
  <asio.hpp>
  <asio/experimental/as_tuple.hpp>
  <asio/experimental/awaitable_operators.hpp>
  <expected> <string> <vector> <memory> <functional>)

# vorn_use_asio(target): links Asio and reuses the shared precompiled header.
function(vorn_use_asio target)
  target_link_libraries(${target} PUBLIC vorn_asio)
  target_precompile_headers(${target} REUSE_FROM vorn_asio_pch)
endfunction()

# vorn_program(target): places a program at build/<target>, the stable path that
# scripts and tests use.
function(vorn_program target)
  set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
endfunction()

# vorn_gtest(target sources... LIBS libs...): one GoogleTest binary whose cases are
# each a ctest test.
function(vorn_gtest target)
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  add_executable(${target} ${ARG_UNPARSED_ARGUMENTS})
  target_link_libraries(${target} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  gtest_discover_tests(${target} DISCOVERY_TIMEOUT 30)
endfunction()
