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

# vorn_asio_pch(name): makes that precompiled header with the compile options in force
# where it is called. A precompiled header serves only code compiled with the same
# code-generation options: g++ 14 turns -munroll-only-small-loops on at -O2 and not at
# -O1, and refuses (-Winvalid-pch) a header made at the other level. So each set of
# options has its own, and vorn_use_asio takes the one named by VORN_ASIO_PCH where it
# is called.
function(vorn_asio_pch name)
  add_library(${name} STATIC ${CMAKE_SOURCE_DIR}/cmake/asio_pch.cc)
  target_link_libraries(${name} PUBLIC vorn_asio)
  target_precompile_headers(${name} PRIVATE
    <asio.hpp>
    <asio/experimental/as_tuple.hpp>
    <asio/experimental/awaitable_operators.hpp>
    <expected> <string> <vector> <memory> <functional>)
endfunction()
vorn_asio_pch(vorn_asio_pch)
set(VORN_ASIO_PCH vorn_asio_pch)

# vorn_use_asio(target): links Asio and reuses the precompiled header made with the
# target's own compile options.
function(vorn_use_asio target)
  target_link_libraries(${target} PUBLIC vorn_asio)
  target_precompile_headers(${target} REUSE_FROM ${VORN_ASIO_PCH})
endfunction()

# vorn_program(target): places a program at build/<target>, the stable path that
# scripts and tests use.
function(vorn_program target)
  set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
endfunction()

# vorn_gtest(target sources... LIBS libs...): one GoogleTest binary whose cases are
# each a ctest test. Under an emulator (a cross-built tree) the binary is one ctest
# test that runs all its cases: each start of a program under qemu-user costs some
# 0.1 s of processor time before the first case runs, which over some 770 cases was
# most of the time the cases themselves take.
function(vorn_gtest target)
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  add_executable(${target} ${ARG_UNPARSED_ARGUMENTS})
  target_link_libraries(${target} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  if(CMAKE_CROSSCOMPILING_EMULATOR)
    add_test(NAME ${target} COMMAND ${target})
  else()
    gtest_discover_tests(${target} DISCOVERY_TIMEOUT 30)
  endif()
endfunction()
