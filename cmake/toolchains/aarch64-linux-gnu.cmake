# SPDX-License-Identifier: Apache-2.0
# Cross-building for arm64 on a Debian host with crossbuild-essential-arm64 and the
# :arm64 development packages (multiarch: the target's libraries live beside the
# host's, in /usr/lib/aarch64-linux-gnu, so no separate sysroot is needed).
#   cmake -S . -B build-arm64 -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/aarch64-linux-gnu.cmake
# Test programs run through qemu-user; process tests start the programs directly and
# so need qemu-aarch64 registered with binfmt_misc (scripts/chroot does that).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)

# Programs (python3, cpack's helpers) are the host's; libraries and headers the target's.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(PKG_CONFIG_EXECUTABLE aarch64-linux-gnu-pkg-config CACHE FILEPATH "pkg-config for arm64")

find_program(VORN_QEMU_AARCH64 NAMES qemu-aarch64-static qemu-aarch64)
if(VORN_QEMU_AARCH64)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${VORN_QEMU_AARCH64})
endif()

# The Debian package's architecture: CPack would otherwise take the build machine's.
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE arm64)
