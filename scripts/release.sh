# SPDX-License-Identifier: Apache-2.0
# Sourced by the scripts: the Debian release they run on, and the few names that differ
# between the releases this project builds on. Everything else is spelled the same on
# both.
#   vorn_release   bookworm (Debian 12), trixie (Debian 13), or whatever else this is
#   vorn_clang     that release's clang for the sanitized and fuzz trees, as the
#                  suffix of its commands and packages ("-16": clang-16, clang++-16,
#                  libclang-rt-16-dev); empty where this project knows none
vorn_release=$( (. /etc/os-release && echo "${VERSION_CODENAME:-${ID:-unknown}}") 2>/dev/null || echo unknown)
case $vorn_release in
  bookworm) vorn_clang=-16 ;;
  trixie) vorn_clang=-19 ;;
  *) vorn_clang= ;;
esac

# Fails, saying what to do, where the release has no clang known here.
vorn_need_clang() {
  if [ -z "$vorn_clang" ]; then
    echo "$1: no clang is known for this release ($vorn_release); Debian 12 (bookworm) and" \
      "13 (trixie) are: add this one to scripts/release.sh" >&2
    exit 1
  fi
}
