# The arm64 build of the service and its tests, cross-built on this machine (scripts/package
# --arch arm64, scripts/test arm64): an initial cache for `cmake -C`.
#
#   cmake -S . -B build-arm64 -G Ninja -C cmake/arm64.cmake
#
# Debian's cross compiler against the sysroot of `scripts/setup arm64` (aarch64-linux-gnu.cmake),
# without the window (no arm64 Qt in the sysroot), the benchmarks or the AVR firmware rig.
set(CMAKE_TOOLCHAIN_FILE "${CMAKE_CURRENT_LIST_DIR}/aarch64-linux-gnu.cmake" CACHE FILEPATH "")
set(TARVIK_BUILD_APP OFF CACHE BOOL "")
set(CMAKE_DISABLE_FIND_PACKAGE_Qt6 ON CACHE BOOL "")
set(TARVIK_BUILD_BENCH OFF CACHE BOOL "")
set(TARVIK_FIRMWARE_TESTS OFF CACHE BOOL "")
