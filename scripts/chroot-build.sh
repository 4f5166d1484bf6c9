# SPDX-License-Identifier: Apache-2.0
# Sourced by scripts/package and scripts/test: one build tree per release and
# architecture, configured and built inside that pair's build chroot (scripts/chroot).
# The tree is build-RELEASE-ARCH/ in the source tree, which the chroot sees as /src;
# ccache's store is kept with the chroots, one per pair, so later runs compile little.
# The trees are unity builds, which compile from nothing (a fresh machine's case) a
# third faster; the build machine's own tree, one file at a time, is the one that shows
# a missing include.
#   tree_in_chroot RELEASE ARCH            the tree's path inside the chroot
#   in_build_chroot RELEASE ARCH COMMAND…  COMMAND in the chroot, in /src
#   build_in_chroot RELEASE ARCH TARGET…   configure if needed, then build the targets
# VORN_BUILD_JOBS caps the compile jobs (default: every processor).

tree_in_chroot() {
  echo "/src/build-$1-$2"
}

in_build_chroot() {
  local release=$1 arch=$2
  shift 2
  local ccache_dir=${VORN_CACHE_DIR:-/var/cache/vornd}/ccache/$release-$arch
  mkdir -p "$ccache_dir"
  scripts/chroot "$release" "$arch" build --bind "$PWD:/src" --bind "$ccache_dir:/ccache" -- \
    env --chdir=/src CCACHE_DIR=/ccache CCACHE_MAXSIZE=2G "$@"
}

build_in_chroot() {
  local release=$1 arch=$2
  shift 2
  local tree toolchain=()
  tree=$(tree_in_chroot "$release" "$arch")
  if [ "$arch" = arm64 ]; then
    # No benchmarks: their figures under emulation would mean nothing.
    toolchain=(-DCMAKE_TOOLCHAIN_FILE=/src/cmake/toolchains/aarch64-linux-gnu.cmake -DVORN_BENCH=OFF)
  fi
  in_build_chroot "$release" "$arch" bash -euo pipefail -c '
    tree=$1 jobs=$2
    shift 2
    toolchain=() targets=()
    while [ $# -gt 0 ] && [ "$1" != -- ]; do toolchain+=("$1"); shift; done
    shift
    targets=("$@")
    cd /src
    cmake -S . -B "$tree" -G Ninja -DVORN_WERROR=ON -DVORN_CI_SUITES=OFF \
      -DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache \
      -DCMAKE_UNITY_BUILD=ON "${toolchain[@]}" >/dev/null
    cmake --build "$tree" -j "$jobs" ${targets[@]:+--target "${targets[@]}"}
  ' build "$tree" "${VORN_BUILD_JOBS:-$(nproc)}" "${toolchain[@]}" -- "$@"
}
