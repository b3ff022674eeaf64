# Cross-builds for 64-bit ARM Linux (Debian's arm64) with Debian's cross compiler
# g++-aarch64-linux-gnu, against a sysroot of Debian 12's arm64 libraries that `scripts/setup
# arm64` unpacks; test programs run under qemu-user with that sysroot as their root for libraries.
#
#   cmake -S . -B build-arm64 -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake ...
# (cmake/arm64.cmake holds the whole configuration of the service's arm64 build.)
#
# The sysroot: TARVIK_ARM64_SYSROOT (a cache entry or the environment), else where scripts/setup
# makes it: $TARVIK_ARM64_CACHE/sysroot, by default /var/cache/tarvik-arm64/sysroot.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)

if(NOT TARVIK_ARM64_SYSROOT)
    if(DEFINED ENV{TARVIK_ARM64_SYSROOT})
        set(TARVIK_ARM64_SYSROOT "$ENV{TARVIK_ARM64_SYSROOT}")
    elseif(DEFINED ENV{TARVIK_ARM64_CACHE})
        set(TARVIK_ARM64_SYSROOT "$ENV{TARVIK_ARM64_CACHE}/sysroot")
    else()
        set(TARVIK_ARM64_SYSROOT /var/cache/tarvik-arm64/sysroot)
    endif()
endif()
if(NOT IS_DIRECTORY "${TARVIK_ARM64_SYSROOT}/usr/lib/aarch64-linux-gnu")
    message(FATAL_ERROR "no arm64 sysroot at ${TARVIK_ARM64_SYSROOT}: scripts/setup arm64 makes it")
endif()
set(TARVIK_ARM64_SYSROOT "${TARVIK_ARM64_SYSROOT}" CACHE PATH "The arm64 sysroot")
# CMake's checks build small projects of their own with this file: they need the sysroot too.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES TARVIK_ARM64_SYSROOT)

set(CMAKE_SYSROOT "${TARVIK_ARM64_SYSROOT}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# This machine's pkg-config, reading the sysroot's .pc files only.
set(ENV{PKG_CONFIG_LIBDIR}
    "${CMAKE_SYSROOT}/usr/lib/aarch64-linux-gnu/pkgconfig:${CMAKE_SYSROOT}/usr/share/pkgconfig")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "${CMAKE_SYSROOT}")
unset(ENV{PKG_CONFIG_PATH})

# How CMake runs what it built (test discovery, add_test of a target): qemu-user with the
# sysroot's libraries. Programs that tests start themselves need binfmt_misc's qemu-aarch64 entry
# and QEMU_LD_PREFIX (scripts/test arm64 sets up both).
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64-static -L "${CMAKE_SYSROOT}")
